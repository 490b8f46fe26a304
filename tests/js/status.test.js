import { test } from 'node:test';
import assert from 'node:assert/strict';
import { niceError } from '../../src/status.js';

test('known error texts map to their short phrases, first pattern first', () => {
  const cases = [
    ["Can't reach server", "Can't reach server"],
    ['TypeError: Failed to fetch', "Can't reach server"],
    ['NetworkError when attempting to fetch resource.', "Can't reach server"],
    ['Signaling timeout after 12s', "Can't reach server"],
    ['Invalid signaling URL', 'Server address invalid'],
    ['URL must start with ws', 'Server address invalid'],
    ['Host not found', 'PC not online'],
    ['Wrong password', 'Wrong ID or password'],
    ['Invalid ID or password', 'Wrong ID or password'],
    ['Device not approved', 'Device not approved'],
    ['Device not registered', 'Device not registered'],
    ['Device not bound to this account', 'Device not allowed'],
    ['Permission expired yesterday', 'Access expired'],
    ['allowed_site missing for viewer', 'Access not allowed'],
    ['viewer_id and host_id required', 'Access not allowed'],
    ['Viewer not found', 'Viewer not found'],
    ['No peer for signaling', 'Connection lost'],
    ['admin_disconnect', 'Disconnected'],
    ['Please enter a valid ID', 'Enter ID and password'],
    ['open restricted window: denied', 'Site window failed'],
    ['SendInput failed (5)', 'Click failed'],
    ['webrtc data channel closed', 'File transfer unavailable'],
    ['clipboard read failed: access denied', 'Clipboard failed'],
    ['Clipboard has no ID + password', 'Clipboard failed'],
    ['update check failed: 404', 'Update check failed'],
    ['restart failed: not allowed', 'Restart failed'],
    ['quality failed', 'Quality change failed'],
    ['Copy failed', 'Copy failed'],
    // earlier rows win: a restricted-site text about the clipboard is a site failure
    ['restricted clipboard', 'Site window failed'],
  ];
  for (const [input, phrase] of cases) assert.equal(niceError(input), phrase, input);
});

test('unmatched texts pass unchanged only when short and plain', () => {
  const t42 = 'x'.repeat(42);
  const cases = [
    ['ID / password not ready', 'ID / password not ready'],
    ['Enter ID and password', 'Enter ID and password'],
    ['Connect first', 'Connect first'],
    [t42, t42],
    [t42 + 'y', 'Something went wrong'],
    ['Error at line 4', 'Something went wrong'],
    ['what  at\tfoo', 'Something went wrong'],
    ['cat_x', 'cat_x'], // "at" with no blank after it
    ['bad wss://x', 'Something went wrong'],
    ['bad ws://x', 'Something went wrong'],
    ['bad WS://x', 'bad WS://x'],
    ['  padded  ', 'padded'],
  ];
  for (const [input, phrase] of cases) assert.equal(niceError(input), phrase, input);
  // UTF-16 units: an emoji counts twice
  assert.equal(niceError('é'.repeat(41) + '😀').length > 0, true);
  assert.equal(niceError('x'.repeat(41) + '😀'), 'Something went wrong');
});

test('missing, blank and error values', () => {
  for (const v of [undefined, null, '', '   \n']) assert.equal(niceError(v), 'Something went wrong');
  assert.equal(niceError(new Error('')), 'Error'); // no message: the value as text
  assert.equal(niceError(new Error('Host not found')), 'PC not online');
  assert.equal(niceError({ message: 'Viewer not found' }), 'Viewer not found');
  assert.equal(niceError(42), '42');
});
