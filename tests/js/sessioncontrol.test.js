// Session control: where the viewer's asks go.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { sendSessionControl } from '../../src/sessioncontrol.js';
import { S } from '../../src/state.js';

afterEach(() => {
  Object.assign(S, { ws: null, controlChannel: null, dataChannel: null });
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
