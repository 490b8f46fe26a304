// Host and viewer pages joined over real WebRTC on loopback through the test
// signalling service: the HD path, frames drawn from real H.264 and JPEG data,
// input, clipboard, cursor shape, session control, file transfer and the relay.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { rigPerFile, waitStatus, waitFor, calls, statusLog, connectViewer } from '../support/harness.js';
import { h264Frames, jpegFrame } from '../support/media-fixtures.js';

const ctx = rigPerFile({ webrtc: true });
const WEBRTC = { permissions: ['camera', 'microphone'] };

let nextId = 200000000;

// A host and a viewer in a session; `hd` waits for the direct path on both.
async function session({ hd = true, hostBridge = {}, viewerBridge = {} } = {}) {
  nextId += 1;
  const id = String(nextId);
  const host = await ctx.open({ id, password: 'PEERPW', ...hostBridge }, WEBRTC);
  const viewer = await ctx.open({ id: String(nextId + 500000000), password: 'VIEWPW', ...viewerBridge }, WEBRTC);
  await waitStatus(host, 'Ready');
  await waitStatus(viewer, 'Ready');
  await connectViewer(viewer, id, 'PEERPW');
  if (hd) {
    await waitStatus(host, 'HD ready', 2800);
    await waitStatus(viewer, 'HD ready', 2800);
  }
  return { host, viewer };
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
