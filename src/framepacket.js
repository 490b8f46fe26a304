// The frame on the wire: the media channel's binary frame packet (magic "QF",
// version 1, codec, key-frame flag, width, height, then the picture), the
// frame's payload in its several spellings, and the relay_frame message of the
// backup stream as the frame message the media handling takes.
const MAGIC0 = 0x51;
const MAGIC1 = 0x46;
const HEADER = 10;
const CODEC_H264 = 1;
const CODEC_JPEG = 2;
export const absent = (v) => v === undefined || v === null || v === '';

export function b64ToBytes(b64) {
  const bin = atob(String(b64));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// Bytes to standard base64, turned into text 32,768 bytes per step.
export function bytesToBase64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 32768) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
  }
  return btoa(text);
}

function asBytes(v) {
  if (v instanceof Uint8Array) return v;
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  if (ArrayBuffer.isView(v)) return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  return null;
}

// The frame's payload bytes, or null when it has none.
export function framePayloadBytes(frame) {
  if (!frame) return null;
  const data = asBytes(frame.data);
  if (data && data.length > 0) return data;
  const dataBytes = asBytes(frame.data_bytes);
  if (dataBytes && dataBytes.length > 0) return dataBytes;
  if (Array.isArray(frame.data) && frame.data.length > 0) return Uint8Array.from(frame.data);
  if (typeof frame.data === 'string' && frame.data !== '') return b64ToBytes(frame.data);
  if (!absent(frame.data_base64)) return b64ToBytes(frame.data_base64);
  if (!absent(frame.jpeg_base64)) return b64ToBytes(frame.jpeg_base64);
  return null;
}

export function onlyJpegBase64(frame) {
  return !absent(frame.jpeg_base64) && absent(frame.data_base64) && absent(frame.data);
}

export function packBinaryFrame(frame) {
  const codec = frame.codec === 'jpeg' || onlyJpegBase64(frame) ? CODEC_JPEG : CODEC_H264;
  const payload = framePayloadBytes(frame);
  if (!payload || payload.length === 0) return null;
  const width = Number(frame.width) & 0xffff;
  const height = Number(frame.height) & 0xffff;
  const out = new Uint8Array(HEADER + payload.length);
  out.set([MAGIC0, MAGIC1, 1, codec, frame.keyframe === true ? 1 : 0, width >> 8, width & 0xff, height >> 8, height & 0xff, 0]);
  out.set(payload, HEADER);
  return out.buffer;
}

export function unpackBinaryFrame(buffer) {
  const bytes = asBytes(buffer);
  if (!bytes || bytes.length < HEADER + 1 || bytes[0] !== MAGIC0 || bytes[1] !== MAGIC1) return null;
  return {
    type: 'frame',
    codec: bytes[3] === CODEC_JPEG ? 'jpeg' : 'h264',
    keyframe: bytes[4] !== 0,
    width: bytes[5] * 256 + bytes[6],
    height: bytes[7] * 256 + bytes[8],
    data_bytes: bytes.subarray(HEADER),
  };
}

// A relay_frame as received, as the frame message the media handling takes.
export function relayFrameMessage(msg) {
  const pick = (a, b) => (absent(a) ? b : a);
  return {
    type: 'frame',
    width: msg.width,
    height: msg.height,
    codec: pick(msg.codec, 'jpeg'),
    keyframe: true,
    data_base64: pick(msg.data_base64, msg.jpeg_base64),
    jpeg_base64: pick(msg.jpeg_base64, msg.data_base64),
  };
}
