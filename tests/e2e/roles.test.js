// Host and viewer pages against the test signalling service: connecting,
// the session view, allowed sites, peer_left, Disconnect and force_disconnect.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  rigPerFile, waitStatus, waitLogged, waitFor, calls, callNames, statusLog, pillState, isShown, connectViewer,
} from '../support/harness.js';

const ctx = rigPerFile();

async function readyPage(bridge) {
  const page = await ctx.open(bridge);
  await waitStatus(page, 'Ready');
  return page;
}

const host = (id, password = 'HOSTPW', bridge = {}) => readyPage({ id, password, ...bridge });
const viewer = (id = '900000001', bridge = {}) => readyPage({ id, password: 'VIEWPW', ...bridge });

const connectsFrom = () => ctx.rig.service.received('connect');

test('bad input shows "Enter ID and password" and sends nothing', async () => {
  const v = await viewer('900000010');
  const before = connectsFrom().length;
  for (const [id, pw] of [['12345678', 'abcd'], ['123456789', '   '], ['12345678a', 'abcd'], ['', '']]) {
    await connectViewer(v, id, pw);
    await waitStatus(v, 'Enter ID and password');
  }
  assert.equal(connectsFrom().length, before);
  assert.equal(await isShown(v, 'home-panel'), true);
  // hosting ended with the viewer start; the pill says so and Retry brings it back
  assert.equal(ctx.rig.service.hostConnection('900000010'), undefined);
  assert.deepEqual(await pillState(v), { visible: true, text: 'Not hosting', classes: [], retry: false });
  await v.mouse.click(200, 500, { button: 'right' });
  await v.click('#app-ctx [data-action="retry"]');
  await waitStatus(v, 'Ready');
  assert.ok(ctx.rig.service.hostConnection('900000010'));
});

test('connect_ok opens the session view, remembers the peer and the host shares', async () => {
  const h = await host('100000001', 'PW1234');
  const v = await viewer('900000011');
  // blanks around the ID are trimmed (set directly: the field's length limit stops typing them)
  await v.evaluate(() => {
    document.getElementById('remote-id').value = ' 100000001 ';
    document.getElementById('remote-password').value = ' PW1234 ';
  });
  await v.click('#btn-connect');
  await waitStatus(v, 'Connecting to screen…');

  const connect = ctx.rig.service.received('connect').at(-1).msg;
  assert.deepEqual(connect, {
    type: 'connect',
    targetId: '100000001',
    password: 'PW1234',
    device_id: '0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0',
  });
  assert.equal(await isShown(v, 'session-panel'), true);
  assert.equal(await isShown(v, 'home-panel'), false);
  assert.equal(await isShown(v, 'float-toolbar'), true);
  assert.equal(await isShown(v, 'wait-screen'), true);
  assert.equal(await v.textContent('#wait-screen'), 'Connecting to remote screen…');
  assert.equal(await v.textContent('#session-mode'), 'Connected to 100000001');
  assert.equal(await v.textContent('#control-hint'), 'Mouse + keyboard active · top toolbar for fullscreen');
  assert.equal(await v.textContent('#quality-value'), 'Fast · ~1280p');
  assert.ok(await v.evaluate(() => document.getElementById('app-root').classList.contains('session-active')));
  assert.equal(await isShown(v, 'status-spinner'), false, 'status block hidden in the session look');
  assert.equal(await v.evaluate(() => document.activeElement.id), 'remote-view');
  // quality "low" goes to the host over signalling
  await waitFor(() => ctx.rig.service.received('session_control').length > 0, { what: 'session_control' });
  assert.deepEqual(ctx.rig.service.received('session_control').at(-1).msg, { type: 'session_control', action: 'quality', level: 'low' });
  // the viewer no longer hosts: its host registration is gone
  assert.equal(ctx.rig.service.hostConnection('900000011'), undefined);
  assert.equal((await calls(v, 'stop_host')).length, 1);

  await v.waitForSelector('#recent-list .recent-item', { state: 'attached' });
  assert.deepEqual(
    await v.evaluate(() => JSON.parse(localStorage.getItem('quorvel_recent_peers_v1')).map(({ id, password, label }) => ({ id, password, label }))),
    [{ id: '100000001', password: 'PW1234', label: '100000001' }],
  );

  await waitLogged(h, 'Connected');
  assert.deepEqual(await pillState(h), { visible: true, text: 'Connected — this PC is shared', classes: ['ready'], retry: false });
  assert.equal(await isShown(h, 'home-panel'), true);
  assert.equal(await isShown(h, 'session-panel'), false);
  const hostCalls = await callNames(h);
  for (const name of ['set_capture_quality', 'set_capture_jpeg_only', 'get_screen_size']) assert.ok(hostCalls.includes(name), name);
  assert.deepEqual((await calls(h, 'set_capture_quality'))[0].args, { level: 'low' });
  assert.deepEqual((await calls(h, 'set_capture_jpeg_only'))[0].args, { enabled: false });
  assert.equal((await calls(h, 'open_restricted_site')).length, 0);
});

test('a refused connect keeps the viewer socket; a second Connect closes it first', async () => {
  await host('100000002', 'RIGHT1');
  const v = await viewer('900000012');
  await connectViewer(v, '100000002', 'WRONG1');
  await waitStatus(v, 'Wrong ID or password');
  const first = ctx.rig.service.received('connect').at(-1).conn;
  assert.equal(first.closed, false);
  assert.equal(await isShown(v, 'home-panel'), true);

  await connectViewer(v, '100000003', 'RIGHT1');
  await waitStatus(v, 'PC not online');
  await waitFor(() => first.closed, { what: 'first viewer socket closed' });
  // connect_ok naming another ID opens the session but remembers nothing
  ctx.rig.service.send(ctx.rig.service.received('connect').at(-1).conn, { type: 'connect_ok', targetId: '777777777' });
  await waitStatus(v, 'Connecting to screen…');
  assert.equal(await v.textContent('#session-mode'), 'Connected to 777777777');
  assert.equal(await v.evaluate(() => localStorage.getItem('quorvel_recent_peers_v1')), null);
});

test("a viewer whose signalling socket closes before connect_ok is told the service cannot be reached; a refusal's text stays", async () => {
  await host('100000004', 'RIGHT1');
  const cases = [
    ['no answer', 'silent', 'Connecting…', "Can't reach server"],
    ['refused', { error: 'Wrong password' }, 'Wrong ID or password', 'Wrong ID or password'],
  ];
  let n = 0;
  for (const [what, connect, waiting, told] of cases) {
    n += 1;
    ctx.rig.service.script.connect = connect;
    const v = await viewer(`90000001${n + 2}`);
    const before = connectsFrom().length;
    await connectViewer(v, '100000004', 'RIGHT1');
    await waitFor(() => connectsFrom().length > before, { what: `${what}: connect` });
    const { conn } = connectsFrom().at(-1);
    await waitStatus(v, waiting);
    ctx.rig.service.drop(conn);
    await waitStatus(v, told);
    await v.waitForTimeout(300);
    assert.equal(await v.textContent('#status'), told, what);
    assert.equal(await isShown(v, 'status-spinner'), false, `${what}: no spinner`);
    assert.equal(await isShown(v, 'home-panel'), true, what);
    await v.context().close();
  }
});

test('allowed sites of viewer_joined open the site window with the normalised list', async () => {
  const cases = [
    [{ allowedSites: ['https://a.example', 'https://b.example'], allowedSite: 'https://a.example' }, ['https://a.example', 'https://b.example']],
    [{ allowedSite: 'https://a.example, https://b.example\nHTTPS://A.EXAMPLE' }, ['https://a.example', 'https://b.example']],
  ];
  let n = 0;
  for (const [script, sites] of cases) {
    n += 1;
    Object.assign(ctx.rig.service.script, { allowedSites: undefined, allowedSite: undefined }, script);
    const id = `10000001${n}`;
    const h = await host(id, 'SITEPW');
    const v = await viewer(`90000002${n}`);
    await connectViewer(v, id, 'SITEPW');
    await waitLogged(h, 'Connected');
    await waitFor(async () => (await calls(h, 'open_restricted_site')).length === 1, { what: 'open_restricted_site' });
    assert.deepEqual((await calls(h, 'open_restricted_site'))[0].args, { allowedSites: sites, allowedSite: sites[0] });
  }

  // A restriction that cannot be applied ends the viewer's session: the host
  // leaves the service (the viewer is told), hosts again and says why.
  Object.assign(ctx.rig.service.script, { allowedSites: ['https://c.example'], allowedSite: undefined });
  const h = await host('100000019', 'SITEPW', { fail: { open_restricted_site: 'failed to open site window: no display' } });
  const firstConn = ctx.rig.service.hostConnection('100000019');
  const v = await viewer('900000029');
  await h.evaluate(() => window.__fake.pushFrame({ codec: 'jpeg', width: 2, height: 2, keyframe: true, seq: 1, data: [255, 216, 255, 217] }));
  await connectViewer(v, '100000019', 'SITEPW');
  await waitStatus(v, 'Disconnected');
  await waitStatus(h, 'Site window failed');
  assert.deepEqual(await pillState(h), { visible: true, text: 'Ready', classes: ['ready'], retry: false });
  const again = ctx.rig.service.hostConnection('100000019');
  assert.ok(again && again !== firstConn && !again.closed, 'registered again on a new socket');
  const hostCalls = await callNames(h);
  for (const name of ['clear_restricted_site', 'stop_host']) assert.ok(hostCalls.includes(name), name);
  assert.equal((await calls(h, 'get_screen_size')).length, 0);
  // nothing of the screen went to the viewer
  await h.evaluate(() => window.__fake.pushFrame({ codec: 'jpeg', width: 2, height: 2, keyframe: true, seq: 2, data: [255, 216, 255, 217] }));
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(ctx.rig.service.received().filter(({ conn }) => conn === firstConn || conn === again)
    .map(({ msg }) => msg.type).filter((t) => ['offer', 'relay_frame'].includes(t)), []);
  assert.equal(await isShown(v, 'wait-screen'), true);
});

test('a restriction field that names no usable site shares nothing', async () => {
  const cases = [
    { allowedSites: 42 },
    { allowedSites: 'https://a.example' },
    { allowedSites: { url: 'https://a.example' } },
    { allowedSites: ['', '  '] },
    { allowedSites: [',', '\n'] },
    { allowedSites: [null] },
    { allowedSites: [false, 0] },
    { allowedSite: ' , ' },
  ];
  let n = 0;
  for (const script of cases) {
    n += 1;
    Object.assign(ctx.rig.service.script, { allowedSites: undefined, allowedSite: undefined }, script);
    const id = `10000003${n}`;
    const h = await host(id, 'SITEPW');
    const firstConn = ctx.rig.service.hostConnection(id);
    const v = await viewer(`90000003${n}`);
    await connectViewer(v, id, 'SITEPW');
    await waitStatus(h, 'Site window failed');
    await waitStatus(v, 'Disconnected');
    const what = JSON.stringify(script);
    assert.deepEqual(await calls(h, 'open_restricted_site'), [], what);
    assert.deepEqual(await calls(h, 'get_screen_size'), [], what);
    assert.deepEqual(firstConn.received.filter((m) => ['offer', 'relay_frame'].includes(m.type)), [], what);
    await Promise.all([h, v].map((p) => p.context().close()));
  }
});

test("a restricted viewer gets no clipboard either way, and its site window goes when it leaves", async () => {
  Object.assign(ctx.rig.service.script, { allowedSites: ['https://a.example'], allowedSite: undefined });
  const h = await host('100000041', 'SITEPW', { clipboard: 'host-user-password: hunter2' });
  const hostConn = ctx.rig.service.hostConnection('100000041');
  const v = await viewer('900000041', { clipboard: 'viewer text' });
  await connectViewer(v, '100000041', 'SITEPW');
  await waitLogged(h, 'Connected');
  await waitFor(async () => (await calls(h, 'open_restricted_site')).length === 1, { what: 'open_restricted_site' });
  // the viewer offers its text; the host takes none and offers none
  const viewerConn = ctx.rig.service.received('connect').at(-1).conn;
  await waitFor(() => viewerConn.received.some((m) => m.type === 'relay_clipboard'), { what: "the viewer's clipboard" });
  ctx.rig.service.send(hostConn, { type: 'relay_clipboard', text: 'pushed by the viewer' });
  await h.waitForTimeout(1200);
  assert.deepEqual(await calls(h, 'set_clipboard_text'), []);
  assert.deepEqual(await calls(h, 'get_clipboard_text'), []);
  assert.deepEqual(await calls(v, 'set_clipboard_text'), []);
  assert.deepEqual(hostConn.received.filter((m) => m.type === 'relay_clipboard'), []);

  // the viewer leaves: its site window and capture target go with it
  const names = async () => (await callNames(h)).filter((n) => /restricted_site/.test(n));
  assert.deepEqual(await names(), ['open_restricted_site']);
  ctx.rig.service.send(hostConn, { type: 'peer_left' });
  await waitStatus(h, 'Ready');
  await waitFor(async () => (await names()).length === 2, { what: 'clear_restricted_site' });
  assert.deepEqual(await names(), ['open_restricted_site', 'clear_restricted_site']);

  // the next viewer, not restricted, syncs the clipboard as usual
  Object.assign(ctx.rig.service.script, { allowedSites: undefined });
  const v2 = await viewer('900000042', { clipboard: 'second viewer' });
  await connectViewer(v2, '100000041', 'SITEPW');
  await waitFor(async () => (await calls(v2, 'set_clipboard_text')).length > 0, { what: "the host's clipboard on the viewer" });
  assert.equal((await calls(v2, 'set_clipboard_text'))[0].args.text, 'host-user-password: hunter2');
  assert.deepEqual(await names(), ['open_restricted_site', 'clear_restricted_site']);

  // a restricted viewer replaced by one that is not, without peer_left between
  ctx.rig.service.send(hostConn, { type: 'viewer_joined', allowed_sites: ['https://b.example'] });
  await waitFor(async () => (await names()).length === 3, { what: 'the second site window' });
  ctx.rig.service.send(hostConn, { type: 'viewer_joined' });
  await waitFor(async () => (await names()).length === 4, { what: 'its window closed' });
  assert.deepEqual((await names()).slice(2), ['open_restricted_site', 'clear_restricted_site']);
});

// The capture turns' reports of a window closed, and of one minimised.
for (const [what, hostId, viewerId, report] of [
  ['gone', '100000020', '900000030', 'restricted window not found (0x1e00007)'],
  ['minimised', '100000021', '900000031', 'restricted window not viewable (0x1e00007)'],
]) {
  test(`a restricted session ends when its site window stays ${what}; a short gap ends nothing`, async () => {
    Object.assign(ctx.rig.service.script, { allowedSites: ['https://d.example'], allowedSite: undefined });
    const h = await host(hostId, 'SITEPW');
    const firstConn = ctx.rig.service.hostConnection(hostId);
    const v = await viewer(viewerId);
    await connectViewer(v, hostId, 'SITEPW');
    await waitLogged(h, 'Connected');
    await waitFor(async () => (await calls(h, 'listen:capture-error')).length === 1, { what: 'capture-error listener' });
    const missing = (ms) => h.evaluate(async ([ms, report]) => {
      const end = Date.now() + ms;
      while (Date.now() < end) {
        window.__fake.emit('capture-error', report);
        await new Promise((r) => setTimeout(r, 35));
      }
    }, [ms, report]);
    // Turns that do not find the window for a moment, other failures and a pause between.
    await missing(500);
    await h.evaluate(() => window.__fake.emit('capture-error', 'window capture failed: window is not viewable'));
    await new Promise((r) => setTimeout(r, 400));
    await missing(700);
    assert.equal(ctx.rig.service.hostConnection(hostId), firstConn);
    assert.equal((await statusLog(v)).includes('Disconnected'), false);
    assert.equal((await calls(h, 'stop_host')).length, 0);

    // For good (closed with Alt+F4, or minimised): the viewer is told, this PC is Ready again.
    await missing(1300);
    await waitLogged(v, 'Disconnected');
    await waitStatus(h, 'Ready');
    const again = ctx.rig.service.hostConnection(hostId);
    assert.ok(again && again !== firstConn && !again.closed, 'registered again on a new socket');
    const hostCalls = await callNames(h);
    for (const name of ['clear_restricted_site', 'stop_host']) assert.ok(hostCalls.includes(name), name);
    assert.deepEqual(await pillState(h), { visible: true, text: 'Ready', classes: ['ready'], retry: false });
  });
}

test('viewer Disconnect tears down and hosts again; the host sees peer_left', async () => {
  const h = await host('100000004', 'PW4444');
  const v = await viewer('900000014');
  await connectViewer(v, '100000004', 'PW4444');
  await waitLogged(h, 'Connected');
  const viewerConn = ctx.rig.service.received('connect').at(-1).conn;
  await v.evaluate(() => window.__fake.calls.splice(0));

  await v.click('#btn-rd-toggle');
  await v.click('#btn-disconnect');
  await waitStatus(v, 'Ready');
  assert.equal(await isShown(v, 'home-panel'), true);
  assert.equal(await isShown(v, 'session-panel'), false);
  assert.ok(viewerConn.closed);
  const names = await callNames(v);
  assert.ok(names.includes('clear_restricted_site'));
  assert.ok(!names.includes('stop_host'), 'the viewer was not hosting');
  const log = await statusLog(v);
  assert.deepEqual(log.slice(log.lastIndexOf('Getting ready…')), ['Getting ready…', 'Connecting…', 'Ready']);
  assert.ok(ctx.rig.service.hostConnection('900000014'), 'registered again');
  assert.deepEqual(await pillState(v), { visible: true, text: 'Ready', classes: ['ready'], retry: false });

  await waitStatus(h, 'Ready');
  assert.deepEqual(await pillState(h), { visible: true, text: 'Ready', classes: ['ready'], retry: false });
  assert.deepEqual((await calls(h, 'set_host_cursor_hidden'))[0].args, { hidden: false });
  assert.equal((await calls(h, 'stop_host')).length, 0, 'capture stays after peer_left');
});

test('force_disconnect tears the host down and registers again on a new socket', async () => {
  const h = await host('100000005', 'PW5555');
  const v = await viewer('900000015');
  await connectViewer(v, '100000005', 'PW5555');
  await waitLogged(h, 'Connected');
  const oldConn = ctx.rig.service.hostConnection('100000005');
  await h.evaluate(() => window.__fake.calls.splice(0));

  ctx.rig.service.forceDisconnect(oldConn);
  await waitFor(() => ctx.rig.service.hostConnection('100000005') && ctx.rig.service.hostConnection('100000005') !== oldConn, { what: 'new registration' });
  await waitStatus(h, 'Ready');
  assert.ok(oldConn.closed);
  const names = await callNames(h);
  assert.ok(names.indexOf('clear_restricted_site') < names.indexOf('stop_host'));
  assert.ok(names.indexOf('stop_host') < names.lastIndexOf('start_host'));
  const log = await statusLog(h);
  const i = log.lastIndexOf('Disconnected');
  assert.deepEqual(log.slice(i), ['Disconnected', 'Getting ready…', 'Connecting…', 'Ready']);

  // the viewer is left with its session panel and "Disconnected"
  await waitStatus(v, 'Disconnected');
  assert.equal(await isShown(v, 'session-panel'), true);
  await v.click('#btn-rd-toggle');
  await v.click('#btn-disconnect');
  await waitStatus(v, 'Ready');
  assert.equal(await isShown(v, 'home-panel'), true);
});

test('force_disconnect to a viewer returns it home and to hosting', async () => {
  await host('100000006', 'PW6666');
  const v = await viewer('900000016');
  await connectViewer(v, '100000006', 'PW6666');
  await waitStatus(v, 'Connecting to screen…');
  ctx.rig.service.forceDisconnect(ctx.rig.service.received('connect').at(-1).conn);
  await waitStatus(v, 'Ready');
  assert.equal(await isShown(v, 'home-panel'), true);
  assert.ok(ctx.rig.service.hostConnection('900000016'));
});

test('New shows fresh credentials; a refusal changes nothing', async () => {
  const h = await host('100000007', 'PW7777', { nextSessions: [{ id: '100000077', password: 'NEW777', signaling_url: '' }] });
  await h.click('#btn-regen');
  await waitStatus(h, 'New password ready');
  assert.equal(await h.textContent('#session-id'), '100000077');
  assert.equal(await h.textContent('#session-password'), 'NEW777');
  await h.evaluate(() => (window.__fake.fail.regenerate_session = 'store failed'));
  await h.click('#btn-regen');
  await waitFor(async () => (await calls(h, 'regenerate_session')).length === 2, { what: 'second New' });
  assert.equal(await h.textContent('#session-password'), 'NEW777');
  assert.equal(await h.textContent('#status'), 'New password ready');
});

test('a host start asked for while one runs does nothing', async () => {
  const page = await ctx.open({ id: '100000008', hold: ['start_host'] });
  await waitFor(async () => (await calls(page, 'start_host')).length === 1, { what: 'start_host' });
  const conns = ctx.rig.service.connections.length;
  await page.click('#home-panel', { button: 'right', position: { x: 30, y: 30 } });
  await page.click('#app-ctx [data-action="retry"]');
  await page.evaluate(() => window.__fake.release('start_host'));
  await waitStatus(page, 'Ready');
  assert.equal(ctx.rig.service.connections.length, conns);
  assert.equal((await calls(page, 'set_signaling_url')).length, 2);
});
