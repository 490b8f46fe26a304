// What rides on the peer link: peer-sent cursor shapes and session control.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { applyViewerCursor, sendSessionControl, handleMediaMessage } from '../../src/session.js';
import { handleSignalMessage } from '../../src/roles.js';
import { S } from '../../src/state.js';

afterEach(() => {
  Object.assign(S, { role: null, ws: null, controlChannel: null, dataChannel: null });
  delete globalThis.document;
});

test('only the cursor names the host reports reach the CSS; anything else shows "default"', async () => {
  const els = { 'remote-view': { style: {} }, 'view-stage': { style: {} } };
  globalThis.document = { getElementById: (id) => els[id] ?? null };
  S.role = 'viewer';
  const names = ['default', 'pointer', 'text', 'progress', 'crosshair', 'ew-resize', 'ns-resize', 'nwse-resize',
    'nesw-resize', 'move', 'not-allowed', 'help'];
  const cases = [
    ...names.map((n) => [n, n]),
    ['url(https://tracker.example/t.png), auto', 'default'],
    ['url(x)', 'default'],
    ['', 'default'],
    [undefined, 'default'],
    ['POINTER', 'default'],
    ['pointer ', 'default'],
    ['grab', 'default'],
    [{ toString: () => 'pointer' }, 'default'],
  ];
  const routes = {
    channel: (shape) => handleMediaMessage(JSON.stringify({ type: 'cursor_shape', shape })),
    signalling: (shape) => handleSignalMessage({ type: 'cursor_shape', shape }),
  };
  for (const [route, deliver] of Object.entries(routes)) {
    for (const [shape, want] of cases) {
      for (const el of Object.values(els)) el.style.cursor = 'help';
      await deliver(shape);
      assert.deepEqual(Object.values(els).map((el) => el.style.cursor), [want, want], `${route}: ${String(shape)}`);
    }
  }
});

test('session control goes over signalling and on one channel at most, a throw ignored', () => {
  const sent = [];
  S.ws = { readyState: 1, send: (text) => sent.push(['signalling', JSON.parse(text)]) };
  const channel = (name, readyState, throws = false) => ({
    readyState,
    send: (text) => {
      if (throws) throw new Error('queue full');
      sent.push([name, JSON.parse(text)]);
    },
  });
  const msg = { type: 'session_control', action: 'restart' };
  const cases = [
    ['both open', channel('control', 'open'), channel('media', 'open'), ['signalling', 'control']],
    ['control closed', channel('control', 'closed'), channel('media', 'open'), ['signalling', 'media']],
    ['no control channel', null, channel('media', 'open'), ['signalling', 'media']],
    ['control throws', channel('control', 'open', true), channel('media', 'open'), ['signalling']],
    ['media throws', null, channel('media', 'open', true), ['signalling']],
    ['none open', channel('control', 'connecting'), channel('media', 'closing'), ['signalling']],
  ];
  for (const [what, control, media, want] of cases) {
    sent.length = 0;
    Object.assign(S, { controlChannel: control, dataChannel: media });
    sendSessionControl('restart');
    assert.deepEqual(sent, want.map((path) => [path, msg]), what);
  }
});
