// The signalling socket: fallback endpoint, time-outs, keep-alive and the
// reconnect series, with a paused page clock where time matters.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { rigPerFile, waitStatus, waitFor, calls, pillState, statusLog } from '../support/harness.js';
import { startDeadEndpoint } from '../support/signaling-service.js';

const ctx = rigPerFile();

function useEndpoints(serverWs, serverWsFallback) {
  ctx.rig.setSettings({ serverWs, serverWsFallback });
}
beforeEach(() => useEndpoints(`${ctx.rig.primary.ws}/ws`, 'ws://127.0.0.1:9'));

test('an unreachable primary falls back to the plain endpoint after two attempts', async () => {
  const dead = await startDeadEndpoint('reset');
  try {
    useEndpoints(`${dead.url}/ws`, ctx.rig.primary.ws);
    const before = ctx.rig.service.connections.length;
    const page = await ctx.rig.openPage({});
    await waitStatus(page, 'Ready');
    assert.equal(dead.count, 2);
    const conns = ctx.rig.service.connections.slice(before);
    assert.equal(conns.length, 1);
    assert.equal(conns[0].path, '/');
    assert.equal(conns[0].received[0].type, 'register_host');
    await page.context().close();
  } finally {
    await dead.close();
  }
});

test('with both endpoints down: four attempts, then Can\'t reach server with Retry', async () => {
  const a = await startDeadEndpoint('reset');
  const b = await startDeadEndpoint('reset');
  try {
    useEndpoints(`${a.url}/ws`, b.url);
    const page = await ctx.rig.openPage({});
    await waitFor(async () => (await pillState(page)).retry, { what: 'Retry' });
    assert.equal(await page.textContent('#status'), "Can't reach server");
    assert.deepEqual([a.count, b.count], [2, 2]);
    assert.deepEqual(await pillState(page), { visible: true, text: "Can't reach server", classes: ['error'], retry: true });
    assert.equal((await calls(page, 'start_host')).length, 0);
    await page.context().close();
  } finally {
    await a.close();
    await b.close();
  }
});

test('time-outs: 12 s per attempt and 500 ms between, fallback opens on the third attempt', async () => {
  const hang = await startDeadEndpoint('hang');
  try {
    useEndpoints(`${hang.url}/ws`, ctx.rig.primary.ws);
    const before = ctx.rig.service.connections.length;
    const page = await ctx.rig.openPage({}, { clock: true });
    await waitFor(() => hang.count === 1, { what: 'first attempt' });
    await page.clock.runFor(11999);
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(hang.count, 1);
    await page.clock.runFor(1);
    await page.clock.runFor(499);
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(hang.count, 1, 'the second attempt waits 500 ms');
    await page.clock.runFor(1);
    await waitFor(() => hang.count === 2, { what: 'second attempt' });
    // no wait after a candidate's second attempt: the fallback is tried at once
    await page.clock.runFor(12000);
    await waitStatus(page, 'Ready');
    assert.equal(ctx.rig.service.connections.length, before + 1);
    await page.context().close();
  } finally {
    await hang.close();
  }
});

test('keep-alive ping every 20 s on the host socket; junk from the service is dropped', async () => {
  const page = await ctx.rig.openPage({ id: '300000001' }, { clock: true });
  await waitStatus(page, 'Ready');
  const conn = ctx.rig.service.hostConnection('300000001');
  const pings = () => conn.received.filter((m) => m.type === 'ping');
  conn.sock.send('this is not json');
  conn.sock.send(JSON.stringify({ type: 'no_such_type' }));
  await page.clock.runFor(19000);
  await new Promise((r) => setTimeout(r, 150));
  assert.equal(pings().length, 0);
  await page.clock.runFor(1000);
  await waitFor(() => pings().length === 1, { what: 'first ping' });
  assert.equal(typeof pings()[0].t, 'number');
  await page.clock.runFor(20000);
  await waitFor(() => pings().length === 2, { what: 'second ping' });
  assert.ok(pings()[1].t - pings()[0].t >= 20000);
  assert.equal(await page.textContent('#status'), 'Ready');

  // a viewer socket gets no ping
  const viewer = await ctx.rig.openPage({ id: '300000011' }, { clock: true });
  await waitStatus(viewer, 'Ready');
  await viewer.fill('#remote-id', '300000001');
  await viewer.fill('#remote-password', 'ABC234');
  await viewer.click('#btn-connect');
  await waitStatus(viewer, 'Connecting to screen…');
  const viewerConn = ctx.rig.service.received('connect').at(-1).conn;
  await viewer.clock.runFor(60000);
  await new Promise((r) => setTimeout(r, 200));
  const peerLink = new Set(['offer', 'answer', 'ice', 'prefer_jpeg']);
  assert.deepEqual(viewerConn.received.map((m) => m.type).filter((t) => !peerLink.has(t)), ['connect', 'session_control']);
  await viewer.context().close();
  await page.context().close();
});

test('no register_ok within 12 s fails the start; the socket stays open', async () => {
  ctx.rig.service.script.register = 'silent';
  try {
    const page = await ctx.rig.openPage({ id: '300000002' }, { clock: true });
    await waitFor(() => ctx.rig.service.received('register_host').some((r) => r.msg.id === '300000002'), { what: 'register_host' });
    await page.clock.runFor(12000);
    await waitFor(async () => (await pillState(page)).retry, { what: 'Retry' });
    assert.equal(await page.textContent('#status'), "Can't reach server");
    const conn = ctx.rig.service.received('register_host').find((r) => r.msg.id === '300000002').conn;
    assert.equal(conn.closed, false);
    await page.context().close();
  } finally {
    ctx.rig.service.script.register = 'ok';
  }
});

test('a lost registered socket reconnects after 3, 6, 9 … 20 s; a success resets the series', async () => {
  const page = await ctx.rig.openPage({ id: '300000003' }, { clock: true });
  await waitStatus(page, 'Ready');
  const hostConns = () => ctx.rig.service.connections.filter((c) => c.received.some((m) => m.type === 'register_host' && m.id === '300000003'));

  // Each new socket is refused registration and then dropped: a loss without success.
  ctx.rig.service.script.register = { error: 'Try again later' };
  try {
    for (const delay of [3000, 6000, 9000, 12000, 15000, 18000, 20000, 20000]) {
      const n = hostConns().length;
      ctx.rig.service.drop(hostConns().at(-1));
      await waitStatus(page, 'Reconnecting…');
      assert.deepEqual(await pillState(page), { visible: true, text: 'Reconnecting…', classes: ['busy'], retry: false });
      await page.clock.runFor(delay - 1);
      await new Promise((r) => setTimeout(r, 150));
      assert.equal(hostConns().length, n, `no reconnect before ${delay} ms`);
      await page.clock.runFor(1);
      await waitFor(() => hostConns().length === n + 1, { what: `reconnect after ${delay} ms` });
      // the service's refusal shows, then the background reconnect's own phrase
      await waitStatus(page, "Can't reach server");
      assert.equal((await statusLog(page)).at(-2), 'Try again later');
    }
  } finally {
    ctx.rig.service.script.register = 'ok';
  }
  // A successful registration resets the count.
  ctx.rig.service.drop(hostConns().at(-1));
  await waitStatus(page, 'Reconnecting…');
  await page.clock.runFor(20000);
  await waitStatus(page, 'Ready');
  const n = hostConns().length;
  ctx.rig.service.drop(hostConns().at(-1));
  await waitStatus(page, 'Reconnecting…');
  await page.clock.runFor(3000);
  await waitFor(() => hostConns().length === n + 1, { what: 'reconnect after 3 s again' });
  await waitStatus(page, 'Ready');
  assert.ok((await statusLog(page)).includes('Reconnecting…'));
  await page.context().close();
});

test('a host socket lost before any registration shows Retry and does not reconnect', async () => {
  ctx.rig.service.script.register = { error: 'Device not registered' };
  try {
    const page = await ctx.rig.openPage({ id: '300000004' }, { clock: true });
    await waitStatus(page, 'Device not registered');
    const conn = ctx.rig.service.received('register_host').find((r) => r.msg.id === '300000004').conn;
    const count = ctx.rig.service.connections.length;
    ctx.rig.service.drop(conn);
    await waitStatus(page, "Can't reach server");
    assert.deepEqual(await pillState(page), { visible: true, text: "Can't reach server", classes: ['error'], retry: true });
    await page.clock.runFor(60000);
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(ctx.rig.service.connections.length, count);
    await page.context().close();
  } finally {
    ctx.rig.service.script.register = 'ok';
  }
});
