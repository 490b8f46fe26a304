import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { loadRecentPeers, rememberPeer, forgetPeer, STORAGE_KEY, MAX_RECENT } from '../../src/recent.js';

class MemoryStorage {
  constructor() {
    this.data = new Map();
  }
  getItem(k) {
    return this.data.has(k) ? this.data.get(k) : null;
  }
  setItem(k, v) {
    this.data.set(k, String(v));
  }
}

let store;
beforeEach(() => {
  store = new MemoryStorage();
  globalThis.localStorage = store;
});

const stored = () => JSON.parse(store.getItem(STORAGE_KEY));

test('remembering keeps the newest first and at most 12 entries', (t) => {
  let now = 1000;
  t.mock.method(Date, 'now', () => now);
  for (let i = 0; i < 13; i++) {
    now += 10;
    rememberPeer({ id: String(100000000 + i), password: 'pass' + i });
  }
  const list = loadRecentPeers();
  assert.equal(list.length, MAX_RECENT);
  assert.equal(list[0].id, '100000012');
  assert.equal(list.at(-1).id, '100000001'); // the oldest went
  assert.equal(stored().length, 12);
  assert.deepEqual(Object.keys(list[0]), ['id', 'password', 'label', 'lastAt']);
  assert.equal(list[0].label, '100000012');

  now += 10;
  rememberPeer({ id: ' 100000005 ', password: ' newpass ', label: 'Office' });
  const after = loadRecentPeers();
  assert.equal(after.length, 12);
  assert.deepEqual(after[0], { id: '100000005', password: 'newpass', label: 'Office', lastAt: now });
  assert.equal(after.filter((p) => p.id === '100000005').length, 1);
});

test('invalid peers are not remembered', () => {
  for (const peer of [{ id: '12345', password: 'abcd' }, { id: '1234567890', password: 'abcd' }, { id: '123456', password: 'abc' }, { id: '12345a', password: 'abcd' }, {}]) {
    rememberPeer(peer);
  }
  assert.equal(store.getItem(STORAGE_KEY), null);
});

test('loading drops invalid entries, sorts by lastAt and keeps extra keys', () => {
  store.setItem(
    STORAGE_KEY,
    JSON.stringify([
      { id: '111111', password: 'aaaa', lastAt: 5 },
      { id: '22222', password: 'bbbb', lastAt: 99 },
      { id: '333333', password: 'ccc', lastAt: 98 },
      { id: 444444, password: 'dddd', lastAt: 7, note: 'kept' },
      'junk',
      null,
      { id: '555555', password: 'eeee' },
      { id: '666666', password: 'ffff', lastAt: 5 },
    ]),
  );
  assert.deepEqual(
    loadRecentPeers().map((p) => String(p.id)),
    ['444444', '111111', '666666', '555555'],
  );
  assert.equal(loadRecentPeers()[0].note, 'kept');
  forgetPeer('111111');
  assert.deepEqual(stored().map((p) => String(p.id)), ['444444', '666666', '555555']);
  assert.equal(stored()[0].note, 'kept');
});

test('bad storage gives an empty list', () => {
  for (const text of ['{', '{"id":"123456"}', '42', '']) {
    store.setItem(STORAGE_KEY, text);
    assert.deepEqual(loadRecentPeers(), []);
  }
  globalThis.localStorage = { getItem() { throw new Error('denied'); } };
  assert.deepEqual(loadRecentPeers(), []);
});
