// Start-up to a registered host, device registration, host-only layout and the
// update prompt, against the test signalling service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rigPerFile, waitStatus, waitFor, calls, callNames, statusLog, pillState, isShown, screenshot } from '../support/harness.js';

const ctx = rigPerFile();

test('start-up registers the host and shows Ready', async () => {
  ctx.rig.service.registry.mode = 'approved';
  const page = await ctx.rig.openPage({ id: '246813579', password: 'K7PQ2M' });
  await waitStatus(page, 'Ready');

  const names = (await callNames(page)).filter((n) => !n.startsWith('window.') && n !== 'app.getVersion');
  assert.deepEqual(names, [
    'set_signaling_url', 'set_api_url', 'get_device_info', 'is_headless_host',
    'set_signaling_url', 'start_host', 'listen:host-frame-ready',
  ]);
  const [first] = await calls(page, 'set_signaling_url');
  assert.deepEqual(first.args, { url: ctx.rig.settings.serverWs });
  assert.deepEqual((await calls(page, 'set_api_url'))[0].args, { url: ctx.rig.settings.serverApi });

  const reg = ctx.rig.service.received('register_host').find((r) => r.msg.id === '246813579');
  assert.ok(reg, 'register_host reached the service');
  assert.deepEqual(reg.msg, {
    type: 'register_host',
    id: '246813579',
    password: 'K7PQ2M',
    device_id: '0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0',
  });
  assert.equal(reg.conn.path, '/ws');

  assert.equal(await page.textContent('#session-id'), '246813579');
  assert.equal(await page.textContent('#session-password'), 'K7PQ2M');
  assert.deepEqual(await pillState(page), { visible: true, text: 'Ready', classes: ['ready'], retry: false });
  assert.equal(await isShown(page, 'status-spinner'), false);
  assert.deepEqual((await statusLog(page)).slice(0, 3), ['Starting…', 'Connecting…', 'Ready']);
  assert.equal(await page.title(), 'Quorvel');
  await page.context().close();
});

test('the device registry answer sets the device line; hosting starts in every case', async () => {
  const deviceId = 'a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90';
  const cases = [
    ['approved', 'approved'],
    ['pending', 'pending admin approval'],
    ['no-device', 'pending admin approval'],
    ['error-json', 'pending admin approval'],
    ['not-json', '(API offline)'],
    ['offline', '(API offline)'],
  ];
  for (const [mode, ending] of cases) {
    ctx.rig.service.registry.mode = mode;
    ctx.rig.service.registry.requests = [];
    if (mode === 'offline') ctx.rig.setSettings({ serverApi: 'http://127.0.0.1:9' });
    const page = await ctx.rig.openPage({ deviceInfo: { device_id: deviceId, public_key_b64: 'PUBKEY==', mac_address: null } });
    await waitStatus(page, 'Ready');
    assert.equal(await page.textContent('#device-info'), `Device a1b2c3d4e5f6… ${ending}`, mode);
    assert.equal(await isShown(page, 'device-info'), false);
    if (mode !== 'offline') {
      const [req] = ctx.rig.service.registry.requests;
      assert.equal(req.headers['content-type'], 'application/json');
      assert.equal(req.headers.cookie, undefined);
      assert.deepEqual(req.body, { device_id: deviceId, public_key: 'PUBKEY==', mac_address: null });
    }
    await page.context().close();
  }
  ctx.rig.setSettings({ serverApi: ctx.rig.primary.api });
  ctx.rig.service.registry.mode = 'approved';
});

test('a failing session command stops the start before any network use; Retry recovers', async () => {
  ctx.rig.service.registry.requests = [];
  const before = ctx.rig.service.connections.length;
  const page = await ctx.rig.openPage({ fail: { set_signaling_url: 'session store locked' } });
  await waitFor(async () => (await pillState(page)).retry, { what: 'Retry button' });
  assert.deepEqual(await pillState(page), { visible: true, text: "Can't reach server", classes: ['error'], retry: true });
  assert.equal(await page.textContent('#status'), 'session store locked');
  assert.equal(ctx.rig.service.registry.requests.length, 0);
  assert.equal(ctx.rig.service.connections.length, before);
  assert.equal(await page.textContent('#session-id'), '---------');
  await screenshot(page, 'home-start-failed');

  await page.evaluate(() => delete window.__fake.fail.set_signaling_url);
  await page.click('#btn-host');
  await waitStatus(page, 'Ready');
  assert.deepEqual(await pillState(page), { visible: true, text: 'Ready', classes: ['ready'], retry: false });
  // no device info came, so register_host goes without device_id
  const reg = ctx.rig.service.received('register_host').at(-1).msg;
  assert.equal('device_id' in reg, false);
  await page.context().close();
});

test('a service error during registration fails the start at once with its phrase', async () => {
  ctx.rig.service.script.register = { error: 'Device not approved' };
  try {
    const started = Date.now();
    const page = await ctx.rig.openPage({});
    await waitStatus(page, 'Device not approved');
    assert.ok(Date.now() - started < 5000);
    assert.deepEqual(await pillState(page), { visible: true, text: "Can't reach server", classes: ['error'], retry: true });
    assert.equal((await calls(page, 'start_host')).length, 0);
    await page.context().close();
  } finally {
    ctx.rig.service.script.register = 'ok';
  }
});

test('a refused start_host fails the start with its phrase; the socket stays open', async () => {
  const page = await ctx.rig.openPage({ id: '246800001', fail: { start_host: 'capture failed: no display' } });
  await waitStatus(page, 'capture failed: no display');
  assert.deepEqual(await pillState(page), { visible: true, text: "Can't reach server", classes: ['error'], retry: true });
  const conn = ctx.rig.service.hostConnection('246800001');
  assert.equal(conn.closed, false);
  assert.equal((await calls(page, 'listen:host-frame-ready')).length, 0);
  await page.context().close();
});

test('host-only mode shows only this PC before the first registration', async () => {
  const page = await ctx.rig.openPage({ headless: true });
  await waitStatus(page, 'Ready');
  for (const id of ['connect-divider', 'connect-card', 'recent-block', 'btn-update']) {
    assert.equal(await isShown(page, id), false, id);
  }
  for (const id of ['host-ready', 'session-id', 'session-password']) assert.equal(await isShown(page, id), true, id);
  const log = await statusLog(page);
  assert.ok(log.indexOf('Host mode') >= 0 && log.indexOf('Host mode') < log.indexOf('Connecting…'), log.join(' | '));
  await screenshot(page, 'host-only');
  await page.context().close();
});

test('a failed host-only query keeps the normal layout', async () => {
  const page = await ctx.rig.openPage({ fail: { is_headless_host: 'no' } });
  await waitStatus(page, 'Ready');
  assert.equal(await isShown(page, 'connect-card'), true);
  await page.context().close();
});

test('update prompt: version, quiet check and installing check', async () => {
  const page = await ctx.rig.openPage({ answers: { check_update_available: 'available:0.2.0' }, version: '0.1.9' }, { clock: true });
  await waitStatus(page, 'Ready');
  assert.equal(await page.textContent('#btn-update'), 'Check for updates · v0.1.9');
  await page.clock.runFor(7900);
  assert.equal(await page.textContent('#status'), 'Ready');
  await page.clock.runFor(100);
  await waitStatus(page, 'Update 0.2.0 available — click Check for updates');

  const manual = [
    [{ answers: { check_and_install_update: 'up_to_date' } }, 'Up to date'],
    [{ answers: { check_and_install_update: 'installed' } }, 'Update applied'],
    [{ fail: { check_and_install_update: 'update check failed: HTTP 500' } }, 'Update check failed'],
    [{ fail: { check_and_install_update: 'the updater could not parse the signature file in the package' } }, 'Something went wrong'],
  ];
  for (const [script, status] of manual) {
    await page.evaluate((s) => {
      window.__fake.fail = { ...(s.fail || {}) };
      window.__fake.answers = { ...(s.answers || {}) };
      window.__fake.hold.add('check_and_install_update');
    }, script);
    await page.click('#btn-update');
    await waitStatus(page, 'Checking for updates…');
    assert.equal(await isShown(page, 'status-spinner'), false);
    await page.evaluate(() => window.__fake.release('check_and_install_update'));
    await waitStatus(page, status);
  }
  await page.context().close();

  const quiet = await ctx.rig.openPage({ noVersion: true }, { clock: true });
  await waitStatus(quiet, 'Ready');
  assert.equal(await quiet.textContent('#btn-update'), 'Check for updates · v0.1.6');
  await quiet.clock.runFor(8000);
  await waitFor(async () => (await calls(quiet, 'check_update_available')).length === 1, { what: 'quiet check' });
  assert.equal(await quiet.textContent('#status'), 'Ready');
  await quiet.context().close();
});
