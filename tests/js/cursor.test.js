// Peer-sent cursor shapes, by the channel and by the signalling relay.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { handleMediaMessage } from '../../src/dispatch.js';
import { handleSignalMessage } from '../../src/roles.js';
import { S } from '../../src/state.js';

afterEach(() => {
  S.role = null;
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
