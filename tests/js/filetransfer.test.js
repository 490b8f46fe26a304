// File chunking, progress texts and reassembly.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { createFileTransfer, plainFileName, makeTransferId, MAX_FILE_BYTES, STALL_MS } from '../../src/filetransfer.js';

function fakeFile(size, name = 'f.bin') {
  const bytes = new Uint8Array(size).map((_, i) => (i * 7 + 3) & 0xff);
  return { name, size, bytes, arrayBuffer: async () => bytes.buffer.slice(0) };
}

function rig({ sendOk = () => true, canReceive } = {}) {
  const sent = [];
  const statuses = [];
  const saved = [];
  const tx = createFileTransfer({
    send: (msg) => {
      if (!sendOk(msg)) return false;
      sent.push(JSON.parse(JSON.stringify(msg)));
      return true;
    },
    setStatus: (text) => statuses.push(text),
    save: (parts, name) => saved.push({ name, bytes: Buffer.concat(parts.map((p) => Buffer.from(p))) }),
    canReceive,
  });
  return { tx, sent, statuses, saved };
}

test('files are cut into 24,000-byte chunks with progress every 8 chunks', async () => {
  const cases = [
    [0, [], []],
    [10000, [0], ['Sending f.bin: 100%']],
    [50000, [0, 24000, 48000], []],
    [200000, [0, 24000, 48000, 72000, 96000, 120000, 144000, 168000, 192000], ['Sending f.bin: 96%', 'Sending f.bin: 100%']],
  ];
  for (const [size, offsets, progress] of cases) {
    const sender = rig();
    const file = fakeFile(size);
    await sender.tx.sendFile(file);
    const [start, ...rest] = sender.sent;
    const end = rest.pop();
    assert.deepEqual(start, { type: 'file_start', id: start.id, name: 'f.bin', size });
    assert.match(start.id, /^f-\d+-[0-9a-f]{1,6}$/);
    assert.deepEqual(end, { type: 'file_end', id: start.id });
    assert.deepEqual(rest.map((m) => m.offset), offsets, `${size} B`);
    assert.ok(rest.every((m) => m.id === start.id && Buffer.from(m.data, 'base64').length === Math.min(24000, size - m.offset)));
    assert.deepEqual(sender.statuses, [...progress, 'Sent file: f.bin']);

    // the receiver saves exactly those bytes, also when chunks come out of order
    const receiver = rig();
    const chunks = rest.slice().reverse();
    for (const msg of [start, ...chunks, end]) assert.equal(receiver.tx.handleMessage(msg), true);
    assert.equal(receiver.saved.length, 1);
    assert.ok(receiver.saved[0].bytes.equals(Buffer.from(file.bytes)), `${size} B saved`);
    assert.deepEqual(receiver.statuses, ['Receiving f.bin…', 'Downloaded: f.bin']);
  }
});

test('the receiver refuses a file whose chunks do not cover it exactly', async () => {
  const sender = rig();
  await sender.tx.sendFile(fakeFile(50000));
  const [start, c0, c1, c2, end] = sender.sent;
  const cases = [
    ['a lost chunk', [start, c0, c2, end]],
    ['a lost last chunk', [start, c0, c1, end]],
    ['a chunk at the wrong offset', [start, c0, { ...c1, offset: 24001 }, c2, end]],
    ['a size that does not match', [{ ...start, size: 50001 }, c0, c1, c2, end]],
    ['bad base64', [start, c0, { ...c1, data: '***' }, c2, end]],
    ['a second file_start drops earlier chunks', [start, c0, c1, start, c2, end]],
  ];
  for (const [what, msgs] of cases) {
    const receiver = rig();
    for (const m of msgs) receiver.tx.handleMessage(m);
    assert.deepEqual(receiver.saved, [], what);
    assert.equal(receiver.statuses.at(-1), 'File receive failed', what);
    assert.equal(receiver.tx.incoming.size, 0, what);
  }
  // ends and chunks of unknown transfers are taken and ignored; other types are not taken
  const receiver = rig();
  assert.equal(receiver.tx.handleMessage({ type: 'file_chunk', id: 'x', offset: 0, data: 'QQ==' }), true);
  assert.equal(receiver.tx.handleMessage({ type: 'file_end', id: 'x' }), true);
  assert.equal(receiver.tx.handleMessage({ type: 'clipboard', text: 'a' }), false);
  assert.deepEqual(receiver.statuses, []);
  // an empty file is saved empty, a nameless one as download.bin
  receiver.tx.handleMessage({ type: 'file_start', id: 'e', size: 0 });
  receiver.tx.handleMessage({ type: 'file_end', id: 'e' });
  assert.deepEqual(receiver.saved, [{ name: 'download.bin', bytes: Buffer.alloc(0) }]);
  assert.deepEqual(receiver.statuses, ['Receiving download.bin…', 'Downloaded: download.bin']);
});

test('a transfer stops at the first message that cannot be sent', async () => {
  let n = 0;
  const sender = rig({ sendOk: () => (n += 1) <= 2 });
  await assert.rejects(sender.tx.sendFile(fakeFile(100000)), /file send failed/);
  assert.equal(sender.sent.length, 2);
  assert.ok(!sender.statuses.some((s) => s.startsWith('Sent file')));
});

test('names from the peer are reduced to a plain file name', () => {
  const cases = [
    ['report.pdf', 'report.pdf'],
    ['../../etc/passwd', 'passwd'],
    ['C:\\Users\\me\\evil.exe', 'evil.exe'],
    ['a\u0000b\nc.txt', 'abc.txt'],
    ['..', 'download.bin'],
    // cut to 200 bytes of UTF-8 (room for the " (n)" of a name taken), whole characters
    [`${'n'.repeat(300)}.tar.gz`, `${'n'.repeat(197)}.gz`],
    ['é'.repeat(150), 'é'.repeat(100)],
    [`${'😀'.repeat(60)}.txt`, `${'😀'.repeat(49)}.txt`],
    [`${'x'.repeat(250)}.${'e'.repeat(40)}`, 'x'.repeat(200)],
    ['dir/', 'download.bin'],
    ['', 'download.bin'],
    [undefined, 'download.bin'],
    [42, '42'],
  ];
  for (const [name, want] of cases) assert.equal(plainFileName(name), want, String(name));
  assert.equal(makeTransferId(1700000000000, 0.5), 'f-1700000000000-8');
  assert.equal(makeTransferId(1, 0.123456789), `f-1-${(0.123456789).toString(16).slice(2, 8)}`);
});

test('the receiver bounds what a peer can make it hold', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const chunk = (id, offset, bytes) => ({ type: 'file_chunk', id, offset, data: Buffer.alloc(bytes, 1).toString('base64') });
    const start = (id, size) => ({ type: 'file_start', id, name: `${id}.bin`, size });
    const end = (id) => ({ type: 'file_end', id });
    const F = 'File receive failed';
    const R = (id) => `Receiving ${id}.bin…`;
    // [what, messages, transfers left, statuses, files saved]
    const cases = [
      ['a size above the limit', [start('a', MAX_FILE_BYTES + 1)], 0, [F], []],
      ['the largest size', [start('a', MAX_FILE_BYTES)], 1, [R('a')], []],
      ['files that together pass the limit', [start('a', MAX_FILE_BYTES / 2), start('b', MAX_FILE_BYTES / 2 + 1), start('c', MAX_FILE_BYTES / 2)], 2, [R('a'), F, R('c')], []],
      ['a negative or broken size', [start('a', -1), start('b', 1.5), start('c', '12')], 1, [F, F, R('c')], []],
      ['a fifth transfer at once', ['a', 'b', 'c', 'd', 'e'].map((id) => start(id, 10)), 4, [R('a'), R('b'), R('c'), R('d'), F], []],
      ['a chunk past the declared size', [start('a', 10), chunk('a', 0, 8), chunk('a', 8, 3), chunk('a', 11, 1), end('a')], 0, [R('a'), F], []],
      ['chunks that together hold more', [start('a', 10), chunk('a', 0, 6), chunk('a', 4, 6), end('a')], 0, [R('a'), F], []],
      ['a chunk sent again replaces the first', [start('a', 10), chunk('a', 0, 10), chunk('a', 0, 10), end('a')], 0, [R('a'), 'Downloaded: a.bin'], ['a.bin']],
      ['a chunk at a negative offset', [start('a', 10), chunk('a', -2, 2)], 0, [R('a'), F], []],
      ['a chunk whose data is no text', [start('a', 10), { type: 'file_chunk', id: 'a', offset: 0, data: [1, 2] }], 0, [R('a'), F], []],
    ];
    for (const [what, msgs, left, statuses, saved] of cases) {
      const receiver = rig();
      for (const m of msgs) receiver.tx.handleMessage(m);
      assert.deepEqual([receiver.tx.incoming.size, receiver.statuses, receiver.saved.map((f) => f.name)], [left, statuses, saved], what);
      mock.timers.tick(STALL_MS);
    }

    // a transfer without a chunk for the stall time is dropped; each chunk restarts the wait
    const receiver = rig();
    receiver.tx.handleMessage(start('s', 30));
    for (let i = 0; i < 3; i++) {
      mock.timers.tick(STALL_MS - 1);
      receiver.tx.handleMessage(chunk('s', i * 10, 10));
    }
    assert.equal(receiver.tx.incoming.size, 1);
    mock.timers.tick(STALL_MS);
    assert.equal(receiver.tx.incoming.size, 0);
    assert.deepEqual(receiver.statuses, ['Receiving s.bin…', 'File receive failed']);
    receiver.tx.handleMessage(end('s'));
    assert.deepEqual(receiver.saved, []);
  } finally {
    mock.timers.reset();
  }
});

test('a page that does not receive takes file messages and keeps nothing', async () => {
  const sender = rig();
  await sender.tx.sendFile(fakeFile(30000));
  const receiver = rig({ canReceive: () => false });
  for (const m of sender.sent) assert.equal(receiver.tx.handleMessage(m), true);
  assert.deepEqual([receiver.saved, receiver.statuses, receiver.tx.incoming.size], [[], [], 0]);
});

test('the receiver counts the bytes it really holds and refuses empty chunks', () => {
  const F = 'File receive failed';
  const start = { type: 'file_start', id: 'a', name: 'a.bin', size: 24000 };
  const chunk = (offset, data) => ({ type: 'file_chunk', id: 'a', offset, data });
  const cases = [
    // text that is no base64 is not kept to be found out at the end
    ['chunks of a two-byte character', [chunk(0, 'ā'.repeat(32000))]],
    ['an empty chunk', [chunk(0, 'QUJD'), chunk(3, '')]],
    ['a chunk without data', [chunk(5, undefined)]],
    // far more chunks than files of the largest size need
    ['a chunk per byte', Array.from({ length: 12000 }, (_, i) => chunk(i, 'AQ=='))],
  ];
  for (const [what, chunks] of cases) {
    const receiver = rig();
    for (const m of [start, ...chunks]) receiver.tx.handleMessage(m);
    assert.deepEqual([receiver.statuses.at(-1), receiver.tx.incoming.size], [F, 0], what);
  }
});
