// The host between viewers: what it acts on outside a session, what a session
// leaves behind when it ends, and the peer connections it keeps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rigPerFile, waitStatus, waitFor, calls } from '../support/harness.js';

const ctx = rigPerFile();

// Every peer connection the page makes, kept for counting.
const countPeerConnections = (page) =>
  page.addInitScript(() => {
    const Real = window.RTCPeerConnection;
    window.__pcs = [];
    window.RTCPeerConnection = class extends Real {
      constructor(...args) {
        super(...args);
        window.__pcs.push(this);
      }
    };
  });
const openConnections = (page) => page.evaluate(() => window.__pcs.filter((pc) => pc.signalingState !== 'closed').length);

let nextId = 300000000;
async function readyHost(bridge = {}) {
  nextId += 1;
  const id = String(nextId);
  const page = await ctx.open({ id, password: 'HOSTPW', ...bridge }, { before: countPeerConnections });
  await waitStatus(page, 'Ready');
  return { id, page, conn: ctx.rig.service.hostConnection(id) };
}

const offersFrom = (conn) => conn.received.filter((m) => m.type === 'offer').length;
async function join(page, conn) {
  const offers = offersFrom(conn);
  ctx.rig.service.send(conn, { type: 'viewer_joined' });
  await waitFor(() => offersFrom(conn) > offers, { what: 'the offer of a join' });
}

test("a viewer's input, clipboard and session control count only inside its session; what it left down is released", async () => {
  const { page, conn } = await readyHost();
  const send = (msg) => ctx.rig.service.send(conn, msg);
  const injected = async () => (await calls(page, 'inject_input')).map((c) => c.args.event);
  const outside = async () => {
    send({ type: 'relay_input', event: { type: 'key_down', key: 'Control' } });
    send({ type: 'relay_input', event: { type: 'mouse_move', x: 0.1, y: 0.1 } });
    send({ type: 'session_control', action: 'restart' });
    send({ type: 'session_control', action: 'quality', level: 'high' });
    send({ type: 'relay_clipboard', text: 'from nobody' });
    await page.waitForTimeout(300);
    for (const name of ['inject_input', 'set_pointer', 'restart_host_pc', 'set_capture_quality', 'set_clipboard_text']) {
      assert.deepEqual(await calls(page, name), [], name);
    }
  };
  await outside();

  await join(page, conn);
  await page.evaluate(() => window.__fake.calls.splice(0));
  for (const event of [
    { type: 'key_down', key: 'Control' },
    { type: 'key_down', key: 'Shift' },
    { type: 'mouse_down', button: 'left', x: 0.5, y: 0.5 },
    { type: 'key_down', key: 'x' },
    { type: 'key_up', key: 'x' },
    { type: 'key_up', key: 'Shift' },
  ]) {
    send({ type: 'relay_input', event });
  }
  send({ type: 'session_control', action: 'keyframe' });
  await waitFor(async () => (await injected()).length === 6 && (await calls(page, 'request_host_keyframe')).length === 1, { what: 'input in the session' });

  send({ type: 'peer_left' });
  await waitStatus(page, 'Ready');
  await waitFor(async () => (await injected()).length === 8, { what: 'releases' });
  assert.deepEqual((await injected()).slice(6), [
    { type: 'key_up', key: 'Control' },
    { type: 'mouse_up', button: 'left' },
  ]);
  await page.evaluate(() => window.__fake.calls.splice(0));
  await outside();

  // the whole teardown releases too
  await join(page, conn);
  send({ type: 'relay_input', event: { type: 'key_down', key: 'Alt' } });
  await waitFor(async () => (await injected()).length === 1, { what: 'Alt down' });
  ctx.rig.service.forceDisconnect(conn);
  await waitFor(async () => (await injected()).length === 2, { what: 'Alt released' });
  assert.deepEqual((await injected())[1], { type: 'key_up', key: 'Alt' });
});

test('each join replaces the earlier peer connection; the host keeps none once the viewer left', async () => {
  const { page, conn } = await readyHost();
  for (let i = 0; i < 25; i++) await join(page, conn);
  assert.equal(await page.evaluate(() => window.__pcs.length), 25);
  assert.equal(await openConnections(page), 1);

  // joins that come faster than the connections are built
  for (let i = 0; i < 10; i++) ctx.rig.service.send(conn, { type: 'viewer_joined' });
  await waitFor(() => page.evaluate(() => window.__pcs.length === 35), { what: 'ten more connections' });
  await page.waitForTimeout(300);
  assert.equal(await openConnections(page), 1);

  ctx.rig.service.send(conn, { type: 'peer_left' });
  await waitFor(async () => (await openConnections(page)) === 0, { what: 'the link closed on peer_left' });
  await waitStatus(page, 'Ready');

  await join(page, conn);
  ctx.rig.service.forceDisconnect(conn);
  await waitStatus(page, 'Ready');
  assert.equal(await openConnections(page), 0);
});

test('a restricted session ended by the lost host socket closes its site window before the next viewer can come', async () => {
  const { id, page, conn } = await readyHost({ hold: ['clear_restricted_site'] });
  ctx.rig.service.send(conn, { type: 'viewer_joined', allowed_sites: ['https://a.example'] });
  await waitFor(() => offersFrom(conn) > 0, { what: 'the restricted session' });
  ctx.rig.service.drop(conn);
  await waitStatus(page, 'Reconnecting…');
  // the reconnect ends the session: the site window goes first
  await waitFor(async () => (await calls(page, 'clear_restricted_site')).length === 1, { what: 'clear_restricted_site', timeout: 8000 });
  await page.waitForTimeout(300);
  assert.equal(ctx.rig.service.hostConnection(id), undefined, 'not registered while the site window is still open');
  await page.evaluate(() => window.__fake.release('clear_restricted_site'));
  await waitFor(() => ctx.rig.service.hostConnection(id), { what: 'registered again' });
  await waitStatus(page, 'Ready');
  const names = (await page.evaluate(() => window.__fake.names())).filter((n) => /restricted_site|start_host/.test(n));
  assert.deepEqual(names, ['start_host', 'open_restricted_site', 'clear_restricted_site', 'start_host']);
});
