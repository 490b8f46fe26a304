// Events that overtake the role machine while it waits: Connect, a service
// message, a lost socket or a viewer leaving while a command, the socket or
// register_ok is still awaited. A step that resumes after another role change
// or join began must do nothing more.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  rigPerFile, waitStatus, waitLogged, waitFor, calls, statusLog, pillState, isShown, connectViewer,
} from '../support/harness.js';
import { startDeadEndpoint } from '../support/signaling-service.js';

const ctx = rigPerFile();
afterEach(() => ctx.rig.setSettings({ serverWs: `${ctx.rig.primary.ws}/ws`, serverWsFallback: 'ws://127.0.0.1:9' }));

let nextId = 400000000;
const newId = () => String((nextId += 1));

// Lets every held and every later call of `name` go on.
const letGo = (page, name) =>
  page.evaluate((n) => {
    window.__fake.hold.delete(n);
    window.__fake.release(n);
  }, name);

const pageState = (page) =>
  page.evaluate(async () => {
    const { S } = await import('./state.js');
    return { role: S.role, hosting: S.hosting, hostSession: S.hostSession };
  });

const registered = (id) => {
  const conn = ctx.rig.service.hostConnection(id);
  return conn && !conn.closed ? conn : null;
};

async function readyHost(bridge = {}) {
  const id = newId();
  const page = await ctx.open({ id, password: 'HOSTPW', ...bridge });
  await waitStatus(page, 'Ready');
  return { id, page, conn: registered(id) };
}

// What a viewing page must be once the host start it overtook has resumed.
async function assertOnlyViewing(page, id, target) {
  await waitStatus(page, 'Connecting to screen…');
  await page.waitForTimeout(400);
  assert.equal(registered(id), null, 'the viewing page is not registered as a host');
  assert.deepEqual(await pageState(page), { role: 'viewer', hosting: false, hostSession: false });
  assert.equal(await page.textContent('#status'), 'Connecting to screen…');
  assert.equal(await isShown(page, 'session-panel'), true);
  assert.equal(await page.textContent('#session-mode'), `Connected to ${target}`);
  assert.equal((await pillState(page)).text, 'Not hosting');
  // capture asked for by the overtaken start does not run on after Connect
  const names = (await page.evaluate(() => window.__fake.names())).filter((n) => n === 'start_host' || n === 'stop_host');
  assert.notEqual(names.at(-1), 'start_host', names.join(' '));
}

test('Connect during a host start held at a command: the overtaken start registers nothing and starts no capture', async () => {
  // the start chain's session, the host start's own, and start_host
  const target = await readyHost();
  for (const held of ['set_signaling_url', 'set_signaling_url#2', 'start_host']) {
    const id = newId();
    const page = await ctx.open({ id, password: 'VIEWPW', hold: [held] });
    const [name, nth = '1'] = held.split('#');
    await waitFor(async () => (await calls(page, name)).length === Number(nth), { what: held });
    await connectViewer(page, target.id, 'HOSTPW');
    // the viewer start has ended hosting
    await waitFor(async () => (await pillState(page)).text === 'Not hosting', { what: 'Not hosting' });
    await letGo(page, held);
    await assertOnlyViewing(page, id, target.id);
    assert.deepEqual(
      ctx.rig.service.received('register_host').filter((r) => r.msg.id === id && !r.conn.closed).map((r) => r.conn.n),
      [],
      `${held}: no registration of the viewing page stays open`,
    );
  }
});

test('Connect while the host start waits for the socket: the socket it gets late is closed unused', async () => {
  const target = await readyHost();
  const hang = await startDeadEndpoint('hang');
  try {
    ctx.rig.setSettings({ serverWs: `${hang.url}/ws`, serverWsFallback: ctx.rig.primary.ws });
    const id = newId();
    const page = await ctx.open({ id, password: 'VIEWPW' }, { clock: true });
    await waitFor(() => hang.count === 1, { what: "the host start's first attempt" });
    await connectViewer(page, target.id, 'HOSTPW');
    await waitFor(async () => (await calls(page, 'set_signaling_url')).length === 3, { what: 'the viewer start' });
    await page.waitForTimeout(200);
    // both run into the primary's time-outs (the browser opens one socket to
    // an address at a time) and then open the fallback
    await page.clock.runFor(12000);
    await page.clock.runFor(500);
    await waitFor(() => hang.count === 2, { what: 'second attempt' });
    await page.clock.runFor(12000);
    await assertOnlyViewing(page, id, target.id);
    assert.equal(ctx.rig.service.received('register_host').filter((r) => r.msg.id === id).length, 0);
  } finally {
    await hang.close();
  }
});

test("Connect while register_ok is awaited: the abandoned start's time-out writes nothing over the session", async () => {
  const target = await readyHost();
  ctx.rig.service.script.register = 'silent';
  const id = newId();
  const page = await ctx.open({ id, password: 'VIEWPW' }, { clock: true });
  await waitFor(() => ctx.rig.service.received('register_host').some((r) => r.msg.id === id), { what: 'register_host' });
  ctx.rig.service.script.register = 'ok';
  await connectViewer(page, target.id, 'HOSTPW');
  await waitStatus(page, 'Connecting to screen…');
  const mark = (await statusLog(page)).length;
  await page.clock.runFor(13000);
  await page.waitForTimeout(300);
  const after = (await statusLog(page)).slice(mark);
  assert.ok(!after.includes("Can't reach server"), after.join(' | '));
  assert.notDeepEqual((await pillState(page)).classes, ['error']);
  assert.equal((await pillState(page)).retry, false);
  assert.equal(await isShown(page, 'session-panel'), true);
});

test('force_disconnect while start_host is pending: the page ends registered again', async () => {
  const id = newId();
  const page = await ctx.open({ id, password: 'HOSTPW', hold: ['start_host'] });
  await waitFor(async () => (await calls(page, 'start_host')).length === 1, { what: 'start_host' });
  const first = registered(id);
  ctx.rig.service.forceDisconnect(first);
  await waitLogged(page, 'Getting ready…');
  await letGo(page, 'start_host');
  await waitStatus(page, 'Ready');
  await waitFor(() => registered(id) && registered(id) !== first, { what: 'a new registration' });
  await page.waitForTimeout(300);
  assert.equal(await page.textContent('#status'), 'Ready');
  assert.deepEqual(await pillState(page), { visible: true, text: 'Ready', classes: ['ready'], retry: false });
  assert.deepEqual(await pageState(page), { role: 'host', hosting: true, hostSession: false });
  const names = (await page.evaluate(() => window.__fake.names())).filter((n) => n === 'start_host' || n === 'stop_host');
  assert.equal(names.at(-1), 'start_host', names.join(' '));
});

test('the host socket lost while start_host is pending ends in a reconnect', async () => {
  const id = newId();
  const page = await ctx.open({ id, password: 'HOSTPW', hold: ['start_host'] });
  await waitFor(async () => (await calls(page, 'start_host')).length === 1, { what: 'start_host' });
  await waitStatus(page, 'Ready'); // register_ok came
  const first = registered(id);
  ctx.rig.service.drop(first);
  await waitStatus(page, 'Reconnecting…');
  await letGo(page, 'start_host');
  await waitFor(() => registered(id) && registered(id) !== first, { what: 'the reconnect', timeout: 8000 });
  await waitStatus(page, 'Ready');
  assert.deepEqual(await pillState(page), { visible: true, text: 'Ready', classes: ['ready'], retry: false });
  assert.deepEqual(await pageState(page), { role: 'host', hosting: true, hostSession: false });
});

const input = [
  { type: 'mouse_move', x: 0.2, y: 0.2 },
  { type: 'mouse_down', button: 'left', x: 0.3, y: 0.3 },
  { type: 'mouse_up', button: 'left', x: 0.3, y: 0.3 },
  { type: 'key_down', key: 'a' },
  { type: 'key_up', key: 'a' },
  { type: 'key_down', key: 'b' },
  { type: 'key_up', key: 'b' },
  { type: 'mouse_move', x: 0.4, y: 0.4 },
];
const SITES = ['https://a.example'];

test("a restricted viewer's input counts only once its site window is open", async () => {
  for (const opens of [false, true]) {
    const { page, conn } = await readyHost({ hold: ['open_restricted_site'] });
    const send = (msg) => ctx.rig.service.send(conn, msg);
    send({ type: 'viewer_joined', allowed_sites: SITES });
    await waitFor(async () => (await calls(page, 'open_restricted_site')).length === 1, { what: 'open_restricted_site' });
    for (const event of input) send({ type: 'relay_input', event });
    send({ type: 'session_control', action: 'keyframe' });
    send({ type: 'session_control', action: 'quality', level: 'high' });
    await page.waitForTimeout(300);
    if (!opens) await page.evaluate(() => (window.__fake.fail.open_restricted_site = 'failed to open site window: no display'));
    await letGo(page, 'open_restricted_site');
    if (opens) {
      await waitFor(() => conn.received.some((m) => m.type === 'offer'), { what: 'the offer' });
    } else {
      await waitStatus(page, 'Site window failed');
    }
    await page.waitForTimeout(200);
    for (const name of ['inject_input', 'set_pointer', 'request_host_keyframe']) {
      assert.deepEqual(await calls(page, name), [], `${opens ? 'opened' : 'failed'}: ${name}`);
    }
    assert.deepEqual((await calls(page, 'set_capture_quality')).map((c) => c.args.level), ['low'], 'only the join sets quality');
    if (!opens) continue;
    // once the window is open, the same viewer's input counts
    send({ type: 'relay_input', event: { type: 'key_down', key: 'c' } });
    send({ type: 'relay_input', event: { type: 'key_up', key: 'c' } });
    await waitFor(async () => (await calls(page, 'inject_input')).length === 2, { what: 'input after the window opened' });
  }
});

test('the viewer leaving while its site window opens leaves the idle host Ready on H.264, sending nothing', async () => {
  const { page, conn } = await readyHost({ hold: ['open_restricted_site'] });
  await page.evaluate(() => {
    window.__pcs = 0;
    const Real = window.RTCPeerConnection;
    window.RTCPeerConnection = class extends Real {
      constructor(...args) {
        super(...args);
        window.__pcs += 1;
      }
    };
  });
  ctx.rig.service.send(conn, { type: 'viewer_joined', allowed_sites: SITES });
  await waitFor(async () => (await calls(page, 'open_restricted_site')).length === 1, { what: 'open_restricted_site' });
  ctx.rig.service.send(conn, { type: 'peer_left' });
  await waitStatus(page, 'Ready');
  const mark = (await statusLog(page)).length;
  await page.evaluate(() => window.__fake.calls.splice(0));
  await letGo(page, 'open_restricted_site');
  // one HD watch's time and more
  await page.waitForTimeout(3300);
  assert.deepEqual((await statusLog(page)).slice(mark), []);
  assert.equal(await page.textContent('#status'), 'Ready');
  assert.deepEqual(await pillState(page), { visible: true, text: 'Ready', classes: ['ready'], retry: false });
  assert.equal(await page.evaluate(() => window.__pcs), 0, 'no peer connection for a viewer who left');
  assert.deepEqual(conn.received.filter((m) => ['offer', 'ice', 'relay_frame', 'cursor_shape'].includes(m.type)), []);
  const names = await page.evaluate(() => window.__fake.names());
  for (const name of ['get_cursor_shape', 'get_clipboard_text', 'get_screen_size']) assert.ok(!names.includes(name), name);
  assert.ok(!(await calls(page, 'set_capture_jpeg_only')).some((c) => c.args.enabled), 'capture stays on H.264');
  assert.deepEqual(await pageState(page), { role: 'host', hosting: true, hostSession: false });
});

test("peer_left ends the viewer's link: its HD watch and link events no longer write over \"Disconnected\"", async () => {
  const target = await readyHost();
  const page = await ctx.open({ id: newId(), password: 'VIEWPW' }, { clock: true });
  await waitStatus(page, 'Ready');
  await connectViewer(page, target.id, 'HOSTPW');
  await waitStatus(page, 'Connecting to screen…');
  ctx.rig.service.send(ctx.rig.service.received('connect').at(-1).conn, { type: 'peer_left' });
  await waitStatus(page, 'Disconnected');
  await page.clock.runFor(6000);
  await page.waitForTimeout(200);
  assert.equal(await page.textContent('#status'), 'Disconnected');
  assert.equal(await isShown(page, 'session-panel'), true);
});

test('Connect while the host start after a failed site window waits: "Site window failed" is not written over the session', async () => {
  const target = await readyHost();
  // the refusal's host start held at its session and at start_host
  for (const held of ['set_signaling_url#3', 'start_host#2']) {
    const { id, page, conn } = await readyHost({ hold: [held], fail: { open_restricted_site: 'failed to open site window: no display' } });
    ctx.rig.service.send(conn, { type: 'viewer_joined', allowed_sites: SITES });
    const [name, nth] = held.split('#');
    await waitFor(async () => (await calls(page, name)).length === Number(nth), { what: held });
    await connectViewer(page, target.id, 'HOSTPW');
    await waitStatus(page, 'Connecting to screen…');
    const mark = (await statusLog(page)).length;
    await letGo(page, held);
    await assertOnlyViewing(page, id, target.id);
    assert.deepEqual((await statusLog(page)).slice(mark), [], held);
  }
});
