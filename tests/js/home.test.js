import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseShareCreds, formatShareCreds, formatRecentTime } from '../../src/home.js';

const ok = (id, password) => ({ id, password });

test('parseShareCreds accepts the share forms', () => {
  const cases = [
    ['123456789 AB3DE9', ok('123456789', 'AB3DE9')],
    ['  123456789   AB3DE9  ', ok('123456789', 'AB3DE9')],
    ['123456789/AB3DE9', ok('123456789', 'AB3DE9')],
    ['123456789:AB3DE9', ok('123456789', 'AB3DE9')],
    ['123456789 - AB3DE9', ok('123456789', 'AB3DE9')],
    ['Your ID: 123456789\nPassword: AB3DE9', ok('123456789', 'AB3DE9')],
    ['id#123456\npass wxyz', ok('123456', 'wxyz')],
    ['  YOUR ID 987654321\n  PASS: Zz99  ', ok('987654321', 'Zz99')],
    ['123456789 AB3DE9 please', ok('123456789', 'AB3DE9')],
    ['123456 abcd', ok('123456', 'abcd')],
  ];
  for (const [text, out] of cases) assert.deepEqual(parseShareCreds(text), out, JSON.stringify(text));
});

test('parseShareCreds refuses what is not an ID and a password', () => {
  const cases = [
    '',
    '   ',
    undefined,
    'Your ID: 123456789 Password: AB3DE9',
    '123456789 ABCDEFGHIJKLM',
    '12345 AB3DE9',
    '1234567890 AB3DE9',
    '123 456 789 AB3DE9',
    '123456789',
    '123456789 ab!',
    'hello world',
  ];
  for (const text of cases) assert.equal(parseShareCreds(text), null, JSON.stringify(text));
});

test('share text round-trips through the parser', () => {
  assert.equal(formatShareCreds(' 123456789 ', ' AB3DE9 '), '123456789 AB3DE9');
  assert.deepEqual(parseShareCreds(formatShareCreds('123456789', 'AB3DE9')), ok('123456789', 'AB3DE9'));
});

test('formatRecentTime', () => {
  assert.equal(formatRecentTime(0), '');
  assert.equal(formatRecentTime(undefined), '');
  assert.equal(formatRecentTime(Number.NaN), '');
  assert.equal(formatRecentTime(Date.UTC(2026, 11, 1, 10, 0)), new Date(Date.UTC(2026, 11, 1, 10, 0)).toLocaleString());
});
