// The host's frame pump with a fake media channel, bridge and clock.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { sendFrame, pullAndSendHostFrame, pumpState } from '../../src/pump.js';
import { relayFrameMessage } from '../../src/framepacket.js';
import { hostInputState } from '../../src/hostinput.js';
import { setBridge } from '../../src/bridge.js';
import { S, clock } from '../../src/state.js';

let now;
let invoked;
let sent;
let signalled;

function channel(bufferedAmount = 0, send = (m) => sent.push(m)) {
  return { readyState: 'open', bufferedAmount, send };
}

beforeEach(() => {
  now = 100000;
  clock.now = () => now;
  invoked = [];
  sent = [];
  signalled = [];
  setBridge({ invoke: (name, args) => (invoked.push(args && Object.keys(args).length ? [name, args] : name), Promise.resolve(null)) });
  S.ws = { readyState: 1, send: (text) => signalled.push(JSON.parse(text)) };
  S.role = 'host';
  S.pc = null;
  S.dataChannel = channel();
  S.useRelayFallback = false;
  S.relayJpegArmed = false;
  hostInputState.hostInputUntil = 0;
  Object.assign(pumpState, { framePullBusy: false, lastDcFrameAt: 0, lastRelayFrameAt: 0 });
});

afterEach(() => {
  clock.now = () => performance.now();
  setBridge(null);
  S.ws = null;
  S.dataChannel = null;
  S.role = null;
});

const delta = { width: 2, height: 2, codec: 'h264', keyframe: false, data: [1, 2, 3], seq: 1 };
const key = { ...delta, keyframe: true };
const jpeg = { width: 2, height: 2, codec: 'jpeg', keyframe: true, data: [0xff, 0xd8, 0xff, 0xd9], seq: 2 };

test('buffer limits drop frames; only a dropped delta frame asks for a key frame', () => {
  const cases = [
    // [buffered, receiving input, frame, sent, asked for a key frame]
    [750000, false, delta, true, false],
    [750001, false, delta, false, true],
    [750001, false, key, false, false],
    [220000, true, key, true, false],
    [220001, true, delta, false, true],
    [220001, true, key, false, false],
    [80001, true, delta, false, false],
    [80001, true, key, true, false],
    [80000, true, delta, true, false],
    [80001, false, delta, true, false],
  ];
  for (const [buffered, receiving, frame, wantSent, wantKey] of cases) {
    sent = [];
    invoked = [];
    now += 1000;
    hostInputState.hostInputUntil = receiving ? now + 1 : now;
    S.dataChannel = channel(buffered);
    sendFrame(frame);
    const what = `${buffered} ${receiving ? 'input' : 'idle'} ${frame.keyframe ? 'key' : 'delta'}`;
    assert.equal(sent.length, wantSent ? 1 : 0, what);
    assert.deepEqual(invoked, wantKey ? ['request_host_keyframe'] : [], what);
  }
});

test('while receiving input frames go at most every 33 ms', () => {
  hostInputState.hostInputUntil = now + 1000;
  const steps = [[0, key, 1], [20, key, 0], [12, delta, 0], [1, delta, 1], [33, delta, 1], [32, key, 0]];
  for (const [dt, frame, n] of steps) {
    now += dt;
    sent = [];
    sendFrame(frame);
    assert.equal(sent.length, n, `+${dt}`);
  }
  // without input there is no gap
  hostInputState.hostInputUntil = 0;
  sent = [];
  sendFrame(delta);
  sendFrame(delta);
  assert.equal(sent.length, 2);
  assert.deepEqual(invoked, []);
});

test('an H.264 frame that cannot go on the channel switches capture to JPEG once', () => {
  S.dataChannel = channel(0, () => {
    throw new Error('send queue is full');
  });
  sendFrame(delta);
  sendFrame(key);
  assert.deepEqual(invoked, [['set_capture_jpeg_only', { enabled: true }], 'request_host_keyframe']);
  assert.equal(S.relayJpegArmed, true);
  // a packet above the channel's largest message is not sent either
  S.relayJpegArmed = false;
  invoked = [];
  S.dataChannel = channel();
  S.pc = { sctp: { maxMessageSize: 12 } };
  sendFrame({ ...key, data: [1, 2, 3] }); // 13 bytes
  assert.equal(sent.length, 0);
  assert.deepEqual(invoked, [['set_capture_jpeg_only', { enabled: true }], 'request_host_keyframe']);
  sendFrame({ ...key, data: [1, 2] }); // 12 bytes fit
  assert.equal(sent.length, 1);
});

test('with the channel closed JPEG frames are relayed at most every 100 ms', () => {
  S.dataChannel = null;
  sendFrame(jpeg);
  sendFrame(delta);
  assert.deepEqual(signalled, [], 'relay off: JPEG dropped, H.264 only arms the switch');
  assert.deepEqual(invoked, [['set_capture_jpeg_only', { enabled: true }], 'request_host_keyframe']);

  S.useRelayFallback = true;
  const steps = [[0, 1], [60, 0], [40, 1], [100, 1], [99, 0]];
  for (const [dt, n] of steps) {
    now += dt;
    const before = signalled.length;
    sendFrame(jpeg);
    assert.equal(signalled.length - before, n, `+${dt}`);
  }
  const b64 = Buffer.from(jpeg.data).toString('base64');
  assert.deepEqual(signalled[0], { type: 'relay_frame', width: 2, height: 2, codec: 'jpeg', keyframe: true, data_base64: b64, jpeg_base64: b64 });
  now += 1000;
  sendFrame({ ...jpeg, data: [] });
  assert.equal(signalled.length, 3, 'a frame without bytes is dropped');
});

test('one take_host_frame at a time, only while hosting', async () => {
  let answer;
  let takes = 0;
  setBridge({
    invoke: (name) => {
      if (name !== 'take_host_frame') return Promise.resolve(null);
      takes += 1;
      return new Promise((resolve) => (answer = resolve));
    },
  });
  const first = pullAndSendHostFrame();
  await pullAndSendHostFrame();
  assert.equal(takes, 1);
  answer(key);
  await first;
  assert.equal(sent.length, 1);
  S.role = 'viewer';
  await pullAndSendHostFrame();
  assert.equal(takes, 1);
});

test('a host with no viewer leaves frames where they are', async () => {
  let takes = 0;
  setBridge({ invoke: (name) => (name === 'take_host_frame' && (takes += 1), Promise.resolve(null)) });
  S.dataChannel = null;
  await pullAndSendHostFrame();
  assert.equal(takes, 0);
  assert.deepEqual(invoked, [], 'capture stays as it is');
  // a peer link on its way, or the relay, gets frames
  for (const [pc, relay] of [[{}, false], [null, true]]) {
    Object.assign(S, { pc, useRelayFallback: relay });
    await pullAndSendHostFrame();
  }
  assert.equal(takes, 2);
});

test('a frame that comes back after the viewer left is dropped and capture stays H.264', async () => {
  let answer;
  setBridge({
    invoke: (name, args) => {
      if (name === 'take_host_frame') return new Promise((resolve) => (answer = resolve));
      invoked.push([name, args]);
      return Promise.resolve(null);
    },
  });
  S.pc = {};
  const pull = pullAndSendHostFrame();
  Object.assign(S, { pc: null, dataChannel: null, useRelayFallback: false });
  answer(key);
  await pull;
  assert.deepEqual(invoked, []);
  assert.equal(sent.length + signalled.length, 0);
});

test('a received relay_frame becomes a JPEG frame message', () => {
  const cases = [
    [{ width: 4, height: 2, jpeg_base64: 'QQ==' }, { codec: 'jpeg', data_base64: 'QQ==', jpeg_base64: 'QQ==' }],
    [{ width: 4, height: 2, codec: 'jpeg', keyframe: false, data_base64: 'Qg==' }, { codec: 'jpeg', data_base64: 'Qg==', jpeg_base64: 'Qg==' }],
  ];
  for (const [msg, want] of cases) {
    assert.deepEqual(relayFrameMessage(msg), { type: 'frame', width: 4, height: 2, keyframe: true, ...want });
  }
});
