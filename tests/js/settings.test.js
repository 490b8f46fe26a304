import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import * as settings from '../../src/settings.js';

// The page's endpoint defaults must equal the native side's built-in ones.
test('settings.js holds the native defaults', () => {
  const header = fs.readFileSync(new URL('../../native/src/app/settings.h', import.meta.url), 'utf8');
  const constant = (name) => {
    const m = new RegExp(`${name}\\s*=\\s*((?:\\s*R?"[^;]*?")+)\\s*;`).exec(header);
    assert.ok(m, name);
    return [...m[1].matchAll(/R"\((.*?)\)"|"((?:[^"\\]|\\.)*)"/gs)].map((p) => p[1] ?? p[2]).join('');
  };
  assert.equal(settings.SERVER_WS, constant('DEFAULT_SIGNALING_URL'));
  assert.equal(settings.SERVER_WS_FALLBACK, constant('DEFAULT_SIGNALING_FALLBACK_URL'));
  assert.equal(settings.SERVER_API, constant('DEFAULT_API_URL'));
  assert.deepEqual(settings.ICE_SERVERS, JSON.parse(constant('DEFAULT_ICE_SERVERS')));
});
