// Host and viewer pages joined over real WebRTC on loopback through the test
// signalling service: the HD path, frames drawn from real H.264 and JPEG data,
// input, clipboard, cursor shape, session control, file transfer and the relay.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { rigPerFile, waitStatus, waitLogged, waitFor, calls, statusLog, connectViewer } from '../support/harness.js';
import { h264Frames, jpegFrame } from '../support/media-fixtures.js';

const ctx = rigPerFile({ webrtc: true });
const WEBRTC = { permissions: ['camera', 'microphone'] };

let nextId = 200000000;

async function openSession({ hd, hostBridge, viewerBridge }) {
  nextId += 1;
  const id = String(nextId);
  const host = await ctx.open({ id, password: 'PEERPW', ...hostBridge }, WEBRTC);
  const viewer = await ctx.open({ id: String(nextId + 500000000), password: 'VIEWPW', ...viewerBridge }, WEBRTC);
  await waitStatus(host, 'Ready');
  await waitStatus(viewer, 'Ready');
  await connectViewer(viewer, id, 'PEERPW');
  if (hd) {
    // each side's watch gives the direct path 2.8 s from its own start
    await waitLogged(host, 'HD ready', 2800);
    await waitLogged(viewer, 'HD ready', 2800);
  }
  return { host, viewer };
}

// A host and a viewer in a session; `hd` waits for the direct path on both.
// Chromium on loopback now and then gathers no candidate on one side (about
// one session in thirty here); such a session is tried once more.
async function session({ hd = true, hostBridge = {}, viewerBridge = {} } = {}) {
  try {
    return await openSession({ hd, hostBridge, viewerBridge });
  } catch (err) {
    if (!hd) throw err;
    console.log(`direct path not ready in time, second try: ${err.message}`);
    return openSession({ hd, hostBridge, viewerBridge });
  }
}

// Hands one frame to the host page and waits until the pump has taken it.
async function pushFrame(host, frame) {
  await host.evaluate((f) => window.__fake.pushFrame(f), frame);
  await waitFor(() => host.evaluate(() => window.__fake.state.latestFrame === null), { what: 'frame taken' });
}

function canvasPixel(page, x, y) {
  return page.evaluate(
    ([px, py]) => {
      const c = document.getElementById('remote-view');
      return [...c.getContext('2d').getImageData(px, py, 1, 1).data.slice(0, 3)];
    },
    [x, y],
  );
}

const near = (rgb, want, tol = 40) => rgb.every((v, i) => Math.abs(v - want[i]) <= tol);

async function waitPixel(page, want, what) {
  await waitFor(async () => near(await canvasPixel(page, 160, 120), want), { what });
}

test('both channels open, H.264 and JPEG frames are drawn on the viewer', async () => {
  const { host, viewer } = await session();
  for (const page of [host, viewer]) {
    const log = await statusLog(page);
    assert.ok(!log.includes('Reconnecting HD…'), log.join(' | '));
  }
  // the host left JPEG-only and took its quality mode
  assert.deepEqual((await calls(host, 'set_capture_jpeg_only')).at(-1).args, { enabled: false });
  assert.deepEqual((await calls(host, 'set_capture_quality')).at(-1).args, { level: 'low' });

  const frames = h264Frames({ colors: ['red', '0x00ff00'], perColor: 5 });
  await pushFrame(host, frames[0]);
  await waitPixel(viewer, [255, 0, 0], 'red key frame');
  await waitStatus(viewer, 'Live 320×240 · Fast');
  assert.equal(await viewer.evaluate(() => document.getElementById('wait-screen').classList.contains('hidden')), true);
  assert.deepEqual(await viewer.evaluate(() => [document.getElementById('remote-view').width, document.getElementById('remote-view').height]), [320, 240]);
  for (const f of frames.slice(1)) await pushFrame(host, f);
  await waitPixel(viewer, [0, 255, 0], 'green delta frames');

  await pushFrame(host, jpegFrame({ color: 'blue', width: 320, height: 240 }));
  await waitPixel(viewer, [0, 0, 255], 'blue JPEG');
  assert.equal((await calls(viewer, 'window.setFullscreen')).length, 1);
  assert.deepEqual(host.errors || [], []);
  assert.deepEqual(viewer.errors || [], []);
});

async function openMenuItem(page, id) {
  if ((await page.getAttribute('#float-toolbar', 'data-open')) !== 'true') await page.click('#btn-rd-toggle');
  await page.click(`#${id}`);
}

const injected = async (page, type) => (await calls(page, 'inject_input')).map((c) => c.args.event).filter((e) => e.type === type);

// Event names in the order of their first arrival (a later copy is skipped).
function firstArrivals(events) {
  const out = [];
  for (const e of events) {
    const name = `${e.type} ${e.key}`;
    if (!out.includes(name)) out.push(name);
  }
  return out;
}

async function canvasCentre(page) {
  const box = await page.locator('#remote-view').boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

test('pointer, buttons, wheel and keys reach the host once each', async () => {
  const { host, viewer } = await session();
  await pushFrame(host, jpegFrame({ color: 'blue' }));
  await waitPixel(viewer, [0, 0, 255], 'picture shown');
  const c = await canvasCentre(viewer);

  await viewer.mouse.move(c.x, c.y);
  await waitFor(async () => (await calls(host, 'set_pointer')).length > 0, { what: 'set_pointer' });
  const p = (await calls(host, 'set_pointer')).at(-1).args;
  assert.ok(Math.abs(p.x - 0.5) < 0.01 && Math.abs(p.y - 0.5) < 0.01, JSON.stringify(p));

  // each step waits until both copies (channel and signalling) have arrived
  const pause = () => viewer.waitForTimeout(150);
  for (const step of [
    () => viewer.mouse.down({ button: 'right' }),
    () => viewer.mouse.up({ button: 'right' }),
    () => viewer.mouse.wheel(0, 100),
    () => viewer.keyboard.down('a'),
    () => viewer.keyboard.up('a'),
    () => viewer.keyboard.down(' '),
    () => viewer.keyboard.up(' '),
  ]) {
    await step();
    await pause();
  }

  const down = await injected(host, 'mouse_down');
  assert.equal(down.length, 1, 'the second copy of the press is dropped');
  assert.equal(down[0].button, 'right');
  assert.ok(Math.abs(down[0].x - 0.5) < 0.01 && Math.abs(down[0].y - 0.5) < 0.01);
  assert.equal((await injected(host, 'mouse_up')).length, 1);
  assert.deepEqual(await injected(host, 'mouse_scroll'), [{ type: 'mouse_scroll', dx: 0, dy: 3 }]);
  assert.deepEqual((await injected(host, 'key_down')).map((e) => e.key), ['a', 'space']);
  assert.deepEqual((await injected(host, 'key_up')).map((e) => e.key), ['a', 'space']);
  // each press also went over signalling
  const viewerConn = ctx.rig.service.received('connect').at(-1).conn;
  assert.ok(viewerConn.received.some((m) => m.type === 'relay_input' && m.event.type === 'mouse_down'));

  // Ctrl+V sends the viewer's clipboard first; the quick release of V still
  // reaches the host after its press
  await viewer.evaluate(() => (window.__fake.state.clipboard = 'to paste'));
  await viewer.keyboard.down('Control');
  await pause();
  await viewer.keyboard.down('v');
  await viewer.keyboard.up('v');
  await pause();
  await viewer.keyboard.up('Control');
  await waitFor(async () => (await injected(host, 'key_up')).some((e) => e.key === 'Control'), { what: 'Ctrl+V' });
  const pasteKeys = (await calls(host, 'inject_input')).map((c) => c.args.event).filter((e) => ['Control', 'v'].includes(e.key));
  assert.deepEqual(firstArrivals(pasteKeys), ['key_down Control', 'key_down v', 'key_up v', 'key_up Control']);
  await waitFor(async () => (await calls(host, 'set_clipboard_text')).some((c) => c.args.text === 'to paste'), { what: 'pasted text' });

  await pause();
  const mark = (await calls(host, 'inject_input')).length;
  const since = async () => (await calls(host, 'inject_input')).slice(mark).map((c) => c.args.event);
  await openMenuItem(viewer, 'btn-cad');
  await waitStatus(viewer, 'Sent Ctrl+Alt+Del');
  // copies of a burst can interleave; the first arrival of each keeps the order
  await waitFor(async () => (await since()).some((e) => e.type === 'key_up' && e.key === 'Control'), { what: 'Ctrl+Alt+Del' });
  assert.deepEqual(firstArrivals(await since()), [
    'key_down Control', 'key_down Alt', 'key_down Delete', 'key_up Delete', 'key_up Alt', 'key_up Control',
  ]);
});

test('clipboard text crosses both ways without echo; cursor shapes reach the viewer', async () => {
  const { host, viewer } = await session();
  await host.evaluate(() => (window.__fake.state.clipboard = 'from host'));
  await waitFor(async () => (await calls(viewer, 'set_clipboard_text')).length === 1, { what: 'viewer clipboard set' });
  await viewer.evaluate(() => (window.__fake.state.clipboard = 'from viewer'));
  await waitFor(async () => (await calls(host, 'set_clipboard_text')).length === 1, { what: 'host clipboard set' });
  await host.waitForTimeout(1200); // a few more polls on both sides
  assert.deepEqual((await calls(viewer, 'set_clipboard_text')).map((c) => c.args.text), ['from host']);
  assert.deepEqual((await calls(host, 'set_clipboard_text')).map((c) => c.args.text), ['from viewer']);
  assert.equal(ctx.rig.service.received('relay_clipboard').length, 0, 'the channel carried it');

  const cursor = () => viewer.evaluate(() => [document.getElementById('remote-view').style.cursor, document.getElementById('view-stage').style.cursor]);
  for (const shape of ['pointer', 'text']) {
    await host.evaluate((s) => (window.__fake.state.cursor = s), shape);
    await waitFor(async () => (await cursor()).every((v) => v === shape), { what: `cursor ${shape}` });
  }
});

test('quality, key frame and restart requests reach the host', async () => {
  const { host, viewer } = await session();
  await host.evaluate(() => window.__fake.calls.splice(0));
  await openMenuItem(viewer, 'btn-quality');
  await waitStatus(viewer, 'Quality: Balanced');
  await waitStatus(host, 'Quality set to balanced');
  await waitFor(async () => (await calls(host, 'set_capture_quality')).length === 2, { what: 'quality twice (signalling and channel)' });
  assert.ok((await calls(host, 'set_capture_quality')).every((c) => c.args.level === 'medium'));

  await viewer.evaluate(async () => (await import('./sessioncontrol.js')).sendSessionControl('keyframe'));
  await waitFor(async () => (await calls(host, 'request_host_keyframe')).length === 2, { what: 'key frame requests' });

  viewer.once('dialog', (d) => {
    assert.equal(d.message(), 'Restart the remote PC in 5 seconds?');
    d.accept();
  });
  await openMenuItem(viewer, 'btn-restart');
  await waitStatus(viewer, 'Restart requested');
  await waitStatus(host, 'Restart scheduled');
  assert.ok((await calls(host, 'restart_host_pc')).length >= 1);
});

async function pickFile(viewer, file) {
  const chooser = viewer.waitForEvent('filechooser');
  await openMenuItem(viewer, 'btn-file');
  await (await chooser).setFiles(file);
}

test('a 1 MB file arrives byte-identical; a file missing a chunk is refused', async () => {
  const { host, viewer } = await session();
  const buffer = crypto.randomBytes(1024 * 1024);
  const download = host.waitForEvent('download');
  await pickFile(viewer, { name: 'blob.bin', mimeType: 'application/octet-stream', buffer });
  const got = await download;
  assert.equal(got.suggestedFilename(), 'blob.bin');
  assert.ok(fs.readFileSync(await got.path()).equals(buffer));
  await waitStatus(host, 'Downloaded: blob.bin');
  await waitStatus(viewer, 'Sent file: blob.bin');

  // the viewer's channel loses the chunk at 48,000
  await viewer.evaluate(async () => {
    const { S } = await import('./state.js');
    const dc = S.dataChannel;
    const send = dc.send.bind(dc);
    dc.send = (m) => (typeof m === 'string' && m.includes('"offset":48000') ? undefined : send(m));
  });
  let downloads = 0;
  host.on('download', () => (downloads += 1));
  await pickFile(viewer, { name: 'short.bin', mimeType: 'application/octet-stream', buffer: buffer.subarray(0, 100000) });
  await waitStatus(host, 'File receive failed');
  await host.waitForTimeout(300);
  assert.equal(downloads, 0);

  // files go to the host only: the viewer takes none from it
  let viewerDownloads = 0;
  viewer.on('download', () => (viewerDownloads += 1));
  await host.evaluate(async () => {
    const { S } = await import('./state.js');
    for (const msg of [
      { type: 'file_start', id: 'h', name: 'pushed.txt', size: 2 },
      { type: 'file_chunk', id: 'h', offset: 0, data: 'aGk=' },
      { type: 'file_end', id: 'h' },
    ]) {
      S.dataChannel.send(JSON.stringify(msg));
    }
  });
  await viewer.waitForTimeout(500);
  assert.equal(viewerDownloads, 0);
  assert.ok(!(await statusLog(viewer)).some((t) => t.includes('pushed.txt')));
});

test('without a direct path both sides rebuild once, then relay JPEG frames at most every 100 ms', async () => {
  ctx.rig.service.script.dropIce = true;
  const { host, viewer } = await session({ hd: false });
  await waitStatus(host, 'Backup stream (slow)', 8000);
  await waitStatus(viewer, 'Backup stream (slow)', 8000);
  for (const page of [host, viewer]) {
    const log = await statusLog(page);
    const i = log.indexOf('Reconnecting HD…');
    assert.ok(i >= 0 && log.indexOf('Backup stream (slow)') > i, log.join(' | '));
    assert.ok(!log.includes('HD ready'));
  }
  assert.deepEqual((await calls(host, 'set_capture_jpeg_only')).at(-1).args, { enabled: true });

  const hostConn = ctx.rig.service.hostConnection(await host.textContent('#session-id'));
  // when the host page hands each relay_frame to its socket
  await host.evaluate(async () => {
    const { S } = await import('./state.js');
    const send = S.ws.send.bind(S.ws);
    window.__relaySends = [];
    S.ws.send = (text) => {
      if (text.includes('"relay_frame"')) window.__relaySends.push(performance.now());
      send(text);
    };
  });
  const frame = jpegFrame({ color: 'blue' });
  const started = performance.now();
  while (performance.now() - started < 1000) {
    await pushFrame(host, frame);
    await host.waitForTimeout(20);
  }
  await waitPixel(viewer, [0, 0, 255], 'relayed JPEG drawn');
  const times = await host.evaluate(() => window.__relaySends);
  assert.ok(times.length >= 5 && times.length <= 11, `${times.length} relayed frames`);
  // Read as each frame goes to the socket, after its encoding, whose time
  // varies by a millisecond or two; frames come every 20 ms or so, so a
  // missing limit shows far below the allowance.
  for (let i = 1; i < times.length; i++) assert.ok(times[i] - times[i - 1] >= 95, `gap ${times[i] - times[i - 1]} ms`);
  await waitFor(() => hostConn.received.filter((m) => m.type === 'relay_frame').length === times.length, { what: 'relayed frames at the service' });
  const relayed = hostConn.received.find((m) => m.type === 'relay_frame');
  assert.equal(relayed.data_base64, relayed.jpeg_base64);
  assert.equal(Buffer.from(relayed.data_base64, 'base64').equals(Buffer.from(frame.data)), true);

  // input goes over signalling alone and is applied once
  const c = await canvasCentre(viewer);
  await viewer.mouse.click(c.x, c.y);
  await waitFor(async () => (await injected(host, 'mouse_up')).length === 1, { what: 'relayed click' });
  assert.equal((await injected(host, 'mouse_down')).length, 1);
});

test('a viewer whose signalling socket drops is told the session ended, on the direct path and on the backup stream', async () => {
  for (const hd of [true, false]) {
    ctx.rig.service.script.dropIce = !hd;
    const { host, viewer } = await session({ hd });
    if (!hd) await waitStatus(viewer, 'Backup stream (slow)', 8000);
    ctx.rig.service.drop(ctx.rig.service.received('connect').at(-1).conn);
    await waitStatus(host, 'Ready');
    await waitStatus(viewer, 'Disconnected', 5000);
    await viewer.waitForTimeout(1000);
    assert.equal(await viewer.textContent('#status'), 'Disconnected', `${hd ? 'direct path' : 'backup stream'}: the word stays`);
    assert.equal(await viewer.evaluate(() => document.getElementById('session-panel').classList.contains('hidden')), false);
  }
});

const SITES = ['https://a.example'];

test('a viewer limited to sites changes the quality, but its restart and files are refused and it is told', async () => {
  ctx.rig.service.script.allowedSites = SITES;
  const { host, viewer } = await session();
  await openMenuItem(viewer, 'btn-quality');
  await waitStatus(host, 'Quality set to balanced');

  viewer.once('dialog', (d) => d.accept());
  await openMenuItem(viewer, 'btn-restart');
  await waitLogged(viewer, 'Restart requested');
  await waitStatus(viewer, 'Restart refused');
  await waitStatus(host, 'Restart refused');
  // both copies, on the channel and relayed, have come
  const viewerConn = ctx.rig.service.received('connect').at(-1).conn;
  await waitFor(() => viewerConn.received.some((m) => m.type === 'session_control' && m.action === 'restart'), { what: 'the relayed copy' });
  await host.waitForTimeout(300);
  assert.deepEqual(await calls(host, 'restart_host_pc'), []);

  let downloads = 0;
  host.on('download', () => (downloads += 1));
  await pickFile(viewer, { name: 'dropped.desktop', mimeType: 'text/plain', buffer: Buffer.from('[Desktop Entry]\n') });
  await waitLogged(viewer, 'Sent file: dropped.desktop');
  await waitStatus(viewer, 'File refused');
  await waitStatus(host, 'File refused');
  await host.waitForTimeout(300);
  assert.equal(downloads, 0);
  assert.ok(!(await statusLog(host)).some((t) => t.includes('dropped.desktop')));
});

// What a viewer sends while the host tears its restricted session down,
// started by each of the two ends below, with clear_restricted_site held.
test('nothing a restricted viewer sends is applied once its session started ending', async () => {
  const ends = {
    'the site window gone for a second': (host) =>
      host.evaluate(async () => {
        const end = Date.now() + 1300;
        while (Date.now() < end && window.__fake.callsOf('clear_restricted_site').length === 0) {
          window.__fake.emit('capture-error', 'restricted window not found (Quorvel Site)');
          await new Promise((r) => setTimeout(r, 35));
        }
      }),
    'Connect clicked on the host': (host) => connectViewer(host, '987654321', 'OTHERPW'),
  };
  for (const [what, end] of Object.entries(ends)) {
    ctx.rig.service.script.allowedSites = SITES;
    const { host, viewer } = await session({ hostBridge: { hold: ['clear_restricted_site'] } });
    // every message of the viewer's that the host's channels and socket hand over, counted
    await host.evaluate(async () => {
      const { S } = await import('./state.js');
      window.__arrived = 0;
      const count = () => (window.__arrived += 1);
      for (const channel of [S.dataChannel, S.controlChannel]) channel.addEventListener('message', count);
      S.ws.addEventListener('message', (ev) => /"type":"(relay_|session_control|prefer_jpeg)/.test(ev.data) && count());
    });
    await end(host);
    await waitFor(async () => (await calls(host, 'clear_restricted_site')).length === 1, { what: `${what}: the teardown` });
    await host.evaluate(() => window.__fake.calls.splice(0));
    const mark = (await statusLog(host)).length;
    const sent = await viewer.evaluate(async () => {
      const { S } = await import('./state.js');
      const { emitInput } = await import('./input.js');
      const { sendSessionControl } = await import('./sessioncontrol.js');
      const media = (msg) => S.dataChannel.send(JSON.stringify(msg));
      const relay = (msg) => S.ws.send(JSON.stringify(msg));
      emitInput({ type: 'key_down', key: 'Control' }); // channel packet and relay
      emitInput({ type: 'mouse_down', button: 'left', x: 0.5, y: 0.5 });
      media({ type: 'input', event: { type: 'key_down', key: 'Alt' } });
      media({ type: 'clipboard', text: 'LEAK' });
      relay({ type: 'relay_clipboard', text: 'LEAK2' });
      sendSessionControl('quality', { level: 'high' }); // relay and channel
      sendSessionControl('restart');
      sendSessionControl('keyframe');
      relay({ type: 'prefer_jpeg' });
      media({ type: 'file_start', id: 'f', name: 'late.desktop', size: 2 });
      media({ type: 'file_chunk', id: 'f', offset: 0, data: 'aGk=' });
      media({ type: 'file_end', id: 'f' });
      return 17;
    });
    await waitFor(() => host.evaluate((n) => window.__arrived >= n, sent), { what: `${what}: all of it at the host` });
    let downloads = 0;
    host.on('download', () => (downloads += 1));
    await host.evaluate(() => window.__fake.release('clear_restricted_site'));
    await host.waitForTimeout(500);
    for (const name of ['set_clipboard_text', 'inject_input', 'set_pointer', 'set_capture_quality', 'restart_host_pc', 'request_host_keyframe']) {
      assert.deepEqual(await calls(host, name), [], `${what}: ${name}`);
    }
    assert.ok(!(await calls(host, 'set_capture_jpeg_only')).some((c) => c.args.enabled), `${what}: capture stays on H.264`);
    assert.equal(downloads, 0, what);
    const shown = (await statusLog(host)).slice(mark);
    assert.ok(!shown.some((t) => /late\.desktop|Quality set|Restart/.test(t)), `${what}: ${shown.join(' | ')}`);
    await Promise.all([host, viewer].map((p) => p.context().close()));
  }
});
