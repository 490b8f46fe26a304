import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SERVER_WS, SERVER_WS_FALLBACK } from '../../src/settings.js';
import { normalizeWsUrl, reconnectDelay, sendSignal, SERVER_WS_CANDIDATES } from '../../src/signaling.js';
import { S } from '../../src/state.js';

test('normalizeWsUrl', () => {
  const host = new URL(SERVER_WS).hostname;
  const cases = [
    [undefined, SERVER_WS],
    ['', SERVER_WS],
    ['   ', SERVER_WS],
    [SERVER_WS, SERVER_WS],
    [`wss://${host}/`, SERVER_WS],
    [`wss://${host}`, SERVER_WS],
    [`WS://${host.toUpperCase()}/`, SERVER_WS],
    [`  https://${host}  `, SERVER_WS],
    [`wss://${host}//`, `wss://${host}//`],
    [`wss://${host}:8443`, `wss://${host}:8443`],
    [`wss://${host}/other`, `wss://${host}/other`],
    ['https://example.org/sig/ws', 'wss://example.org/sig/ws'],
    ['http://10.0.0.1:7070', 'ws://10.0.0.1:7070'],
    ['HTTPS://example.org', 'HTTPS://example.org'], // only lower-case prefixes are rewritten
    ['ftp://example.org', 'ftp://example.org'],
  ];
  for (const [input, out] of cases) assert.equal(normalizeWsUrl(input), out, String(input));
});

test('candidates are the primary endpoint, then the plain fallback', () => {
  assert.deepEqual(SERVER_WS_CANDIDATES, [SERVER_WS, SERVER_WS_FALLBACK]);
  assert.match(SERVER_WS, /^wss:\/\/[^/]+\/ws$/);
  assert.match(SERVER_WS_FALLBACK, /^ws:\/\/\d+\.\d+\.\d+\.\d+:7070$/);
});

test('reconnect delays grow by 3 s up to 20 s', () => {
  assert.deepEqual([1, 2, 3, 4, 5, 6, 7, 8, 50].map(reconnectDelay), [3000, 6000, 9000, 12000, 15000, 18000, 20000, 20000, 20000]);
});

test('sendSignal sends only on an open socket and drops otherwise', () => {
  const sent = [];
  const sock = (readyState) => ({ readyState, send: (t) => sent.push(t) });
  const saved = S.ws;
  try {
    for (const state of [0, 2, 3]) {
      S.ws = sock(state);
      sendSignal({ type: 'ping', t: 1 });
    }
    S.ws = null;
    sendSignal({ type: 'ping', t: 2 });
    assert.deepEqual(sent, []);
    S.ws = sock(1);
    sendSignal({ type: 'register_host', id: '123456789', password: 'abcd', device_id: undefined });
    assert.deepEqual(sent, ['{"type":"register_host","id":"123456789","password":"abcd"}']);
  } finally {
    S.ws = saved;
  }
});
