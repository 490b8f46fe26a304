// The two binary packets of the peer link, both directions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { packBinaryFrame, unpackBinaryFrame } from '../../src/framepacket.js';
import { encodeInputPacket, decodeInputPacket } from '../../src/inputpacket.js';

const bytes = (buf) => [...new Uint8Array(buf)];

test('packBinaryFrame writes the header and payload', () => {
  const b64 = Buffer.from([9, 8, 7]).toString('base64');
  const cases = [
    ['h264 key frame', { codec: 'h264', keyframe: true, width: 1280, height: 720, data: [0, 0, 1, 0x65] }, [0x51, 0x46, 1, 1, 1, 5, 0, 2, 208, 0, 0, 0, 1, 0x65]],
    ['width 70,000 keeps its low 16 bits (4,464)', { codec: 'h264', keyframe: false, width: 70000, height: 2, data: new Uint8Array([5]) }, [0x51, 0x46, 1, 1, 0, 0x11, 0x70, 0, 2, 0, 5]],
    ['jpeg with a number array', { codec: 'jpeg', keyframe: 1, width: 2, height: 2, data: [0xff, 0xd8] }, [0x51, 0x46, 1, 2, 0, 0, 2, 0, 2, 0, 0xff, 0xd8]],
    ['only jpeg_base64 packs as JPEG', { width: 1, height: 1, jpeg_base64: b64 }, [0x51, 0x46, 1, 2, 0, 0, 1, 0, 1, 0, 9, 8, 7]],
    ['data_base64 without codec is H.264', { width: 1, height: 1, data_base64: b64 }, [0x51, 0x46, 1, 1, 0, 0, 1, 0, 1, 0, 9, 8, 7]],
    ['data_bytes when data is empty', { codec: 'h264', width: 1, height: 1, data: new Uint8Array(0), data_bytes: new Uint8Array([4]) }, [0x51, 0x46, 1, 1, 0, 0, 1, 0, 1, 0, 4]],
  ];
  for (const [name, frame, want] of cases) assert.deepEqual(bytes(packBinaryFrame(frame)), want, name);
  assert.equal(packBinaryFrame({ codec: 'jpeg', width: 1, height: 1, data: [] }), null, 'empty array and no base64');
  assert.equal(packBinaryFrame({ codec: 'h264', width: 1, height: 1 }), null, 'no payload');
});

test('unpackBinaryFrame reads what the header says and nothing more', () => {
  const packet = (head, payload = [0xaa]) => new Uint8Array([...head, ...payload]);
  assert.equal(unpackBinaryFrame(packet([0x51, 0x46, 1, 1, 1, 0, 2, 0, 2, 0], [])), null, '10 bytes is no frame');
  assert.equal(unpackBinaryFrame(packet([0x51, 0x47, 1, 1, 1, 0, 2, 0, 2, 0])), null, 'wrong magic');
  const cases = [
    [[0x51, 0x46, 7, 2, 0, 0x11, 0x70, 0x01, 0x00, 9], { codec: 'jpeg', keyframe: false, width: 4464, height: 256 }],
    [[0x51, 0x46, 1, 0, 0x80, 0, 1, 0, 1, 0], { codec: 'h264', keyframe: true, width: 1, height: 1 }],
    [[0x51, 0x46, 1, 3, 1, 0, 1, 0, 1, 0], { codec: 'h264', keyframe: true, width: 1, height: 1 }],
  ];
  for (const [head, want] of cases) {
    const frame = unpackBinaryFrame(packet(head).buffer);
    assert.deepEqual({ ...frame, data_bytes: [...frame.data_bytes] }, { type: 'frame', ...want, data_bytes: [0xaa] }, JSON.stringify(head));
  }
  // the payload is a view on the packet, and a round trip keeps every field
  const buf = packBinaryFrame({ codec: 'jpeg', keyframe: true, width: 640, height: 480, data: [1, 2, 3] });
  const back = unpackBinaryFrame(new Uint8Array(buf));
  assert.equal(back.data_bytes.buffer, buf);
  assert.deepEqual([back.codec, back.keyframe, back.width, back.height, [...back.data_bytes]], ['jpeg', true, 640, 480, [1, 2, 3]]);
});

test('input packets encode each type and decode back', () => {
  const cases = [
    [{ type: 'mouse_move', x: 0.5, y: 1 }, [0x51, 0x4a, 1, 1, 0x80, 0x00, 0xff, 0xff]],
    [{ type: 'mouse_move', x: -3, y: 'a' }, [0x51, 0x4a, 1, 1, 0, 0, 0, 0]],
    [{ type: 'mouse_move', x: 2, y: 0 }, [0x51, 0x4a, 1, 1, 0xff, 0xff, 0, 0]],
    [{ type: 'mouse_down', button: 'right', x: 0, y: 0.5 }, [0x51, 0x4a, 1, 2, 2, 0, 0, 0x80, 0]],
    [{ type: 'mouse_up', button: 'middle' }, [0x51, 0x4a, 1, 3, 1, 0, 0, 0, 0]],
    [{ type: 'mouse_up', button: 'back', x: 1, y: 1 }, [0x51, 0x4a, 1, 3, 0, 0xff, 0xff, 0xff, 0xff]],
    [{ type: 'mouse_scroll', dx: -1.9, dy: 40000 }, [0x51, 0x4a, 1, 4, 0xff, 0xff, 0x7f, 0xff]],
    [{ type: 'mouse_scroll', dx: 'x', dy: -3 }, [0x51, 0x4a, 1, 4, 0, 0, 0xff, 0xfd]],
    [{ type: 'key_down', key: 'é' }, [0x51, 0x4a, 1, 5, 2, 0xc3, 0xa9]],
    [{ type: 'key_up' }, [0x51, 0x4a, 1, 6, 0]],
  ];
  for (const [event, want] of cases) assert.deepEqual(bytes(encodeInputPacket(event)), want, JSON.stringify(event));
  assert.equal(encodeInputPacket({ type: 'mouse_click', x: 0, y: 0 }), null);

  assert.deepEqual(decodeInputPacket(encodeInputPacket({ type: 'mouse_move', x: 0.5, y: 0 })), { type: 'mouse_move', x: 32768 / 65535, y: 0 });
  assert.deepEqual(decodeInputPacket(encodeInputPacket({ type: 'mouse_down', button: 'middle', x: 1, y: 1 })), { type: 'mouse_down', button: 'middle', x: 1, y: 1 });
  assert.deepEqual(decodeInputPacket(encodeInputPacket({ type: 'mouse_scroll', dx: -6, dy: 6 })), { type: 'mouse_scroll', dx: -6, dy: 6 });

  // a key is cut to 32 UTF-16 units; a surrogate half left by the cut becomes U+FFFD
  const long = 'k'.repeat(40);
  assert.equal(decodeInputPacket(encodeInputPacket({ type: 'key_down', key: long })).key, 'k'.repeat(32));
  const emoji = 'a'.repeat(31) + '😀';
  assert.equal(decodeInputPacket(encodeInputPacket({ type: 'key_down', key: emoji })).key, 'a'.repeat(31) + '\ufffd');
});

test('decodeInputPacket refuses short and foreign packets', () => {
  const cases = [
    [[0x51, 0x4a, 1], null],
    [[0x51, 0x46, 1, 1, 0, 0, 0, 0], null],
    [[0x51, 0x4a, 1, 1, 0, 0, 0], null],
    [[0x51, 0x4a, 1, 2, 0, 0, 0, 0], null],
    [[0x51, 0x4a, 1, 4, 0, 0, 0], null],
    [[0x51, 0x4a, 1, 5], null],
    [[0x51, 0x4a, 1, 7, 0, 0, 0, 0, 0], null],
    [[0x51, 0x4a, 9, 1, 0, 0, 0, 0, 0xee], { type: 'mouse_move', x: 0, y: 0 }],
    [[0x51, 0x4a, 1, 5, 10, 0x61, 0x62], { type: 'key_down', key: 'ab' }],
    [[0x51, 0x4a, 1, 6, 1, 0xff, 0x62], { type: 'key_up', key: '\ufffd' }],
  ];
  for (const [packet, want] of cases) assert.deepEqual(decodeInputPacket(new Uint8Array(packet)), want, JSON.stringify(packet));
});
