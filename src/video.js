// The binary frame packet and the drawing of frames on the remote canvas:
// JPEG through image decoding, H.264 through one WebCodecs decoder.

const MAGIC0 = 0x51;
const MAGIC1 = 0x46;
const HEADER = 10;
const CODEC_H264 = 1;
const CODEC_JPEG = 2;
const H264_CODEC_STRING = 'avc1.42E01E';
const FAILURES_BEFORE_JPEG = 3;

let decoder = null;
let decodeConfigured = false;
// A session's first frames can be deltas whose key frame went out before the
// channel opened; submitting them would count failures and could drop a
// working decoder to JPEG. They are skipped until a key frame (one comes at
// least every twelve frames).
let awaitingKey = true;
let pendingPicture = null; // decoded, waiting for its draw
let drawTimer = null;
let converting = false;
let drawGeneration = 0;
let h264Failures = 0;
let hardwarePreference = null; // promise of the hardwareAcceleration value

const absent = (v) => v === undefined || v === null || v === '';

export function supportsH264() {
  return typeof globalThis.VideoDecoder === 'function';
}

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

function onlyJpegBase64(frame) {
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

function fitCanvas(canvas, width, height) {
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
}

function drawImageFrom(ctx, canvas, url, width, height, revoke) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => {
      fitCanvas(canvas, width, height);
      try {
        ctx.drawImage(img, 0, 0, width, height);
      } finally {
        if (revoke) URL.revokeObjectURL(url);
        resolve();
      }
    };
    img.onerror = () => {
      if (revoke) URL.revokeObjectURL(url);
      resolve();
    };
    img.src = url;
  });
}

export function drawJpegBytes(ctx, canvas, bytes, width, height) {
  const url = URL.createObjectURL(new Blob([bytes], { type: 'image/jpeg' }));
  return drawImageFrom(ctx, canvas, url, width, height, true);
}

export function drawJpeg(ctx, canvas, jpegBase64, width, height) {
  return drawImageFrom(ctx, canvas, `data:image/jpeg;base64,${jpegBase64}`, width, height, false);
}

function countFailure(onFatal) {
  h264Failures += 1;
  if (h264Failures >= FAILURES_BEFORE_JPEG && onFatal) onFatal();
}

function scheduleDraw(ctx, canvas) {
  if (drawTimer === null) drawTimer = setTimeout(() => drawPendingPicture(ctx, canvas), 0);
}

// One picture at a time becomes a bitmap away from the page's thread; drawing
// the picture itself converts it on that thread and holds up the input.
function drawPendingPicture(ctx, canvas) {
  drawTimer = null;
  const picture = pendingPicture;
  pendingPicture = null;
  if (!picture) return;
  const w = picture.displayWidth;
  const h = picture.displayHeight;
  const generation = drawGeneration;
  converting = true;
  createImageBitmap(picture)
    .then((bitmap) => {
      try {
        if (generation === drawGeneration) {
          fitCanvas(canvas, w, h);
          ctx.drawImage(bitmap, 0, 0, w, h);
        }
      } finally {
        bitmap.close();
      }
    })
    .catch(() => {}) // a picture that cannot be drawn is skipped: the next one comes soon
    .finally(() => {
      picture.close();
      converting = false;
      if (pendingPicture) scheduleDraw(ctx, canvas);
    });
}

function dropPendingPicture() {
  drawGeneration += 1;
  if (drawTimer !== null) clearTimeout(drawTimer);
  drawTimer = null;
  if (pendingPicture) pendingPicture.close();
  pendingPicture = null;
}

function ensureDecoder(ctx, canvas, onFatal) {
  if (decoder) return decoder;
  if (!supportsH264()) return null;
  decoder = new globalThis.VideoDecoder({
    output: (picture) => {
      // Turning a picture into pixels can take longer than the next one takes
      // to come (20–35 ms at 1280×800 without a GPU): only the newest waits
      // for its turn, or pictures queue up and the view falls seconds behind.
      if (pendingPicture) pendingPicture.close();
      pendingPicture = picture;
      if (!converting) scheduleDraw(ctx, canvas);
    },
    error: (err) => {
      console.warn('H264 decode error', err);
      countFailure(onFatal);
    },
  });
  return decoder;
}

function decoderConfig(hardwareAcceleration) {
  return { codec: H264_CODEC_STRING, optimizeForLatency: true, hardwareAcceleration };
}

// Web views without a hardware decoder refuse "prefer-hardware" outright (the
// decoder closes on configure), so ask first and fall back to no preference.
function chooseHardwareAcceleration() {
  if (!hardwarePreference) {
    hardwarePreference = (async () => {
      try {
        const probe = await globalThis.VideoDecoder.isConfigSupported(decoderConfig('prefer-hardware'));
        return probe && probe.supported ? 'prefer-hardware' : 'no-preference';
      } catch {
        return 'no-preference';
      }
    })();
  }
  return hardwarePreference;
}

export async function drawFrame(ctx, canvas, frame, onPreferJpeg) {
  const bytes = framePayloadBytes(frame);
  const b64 = !absent(frame.data_base64) ? frame.data_base64 : !absent(frame.jpeg_base64) ? frame.jpeg_base64 : '';
  if (!bytes && b64 === '') return;
  const isJpeg = frame.codec === 'jpeg' || (absent(frame.codec) && onlyJpegBase64(frame));
  if (isJpeg) {
    if (bytes) await drawJpegBytes(ctx, canvas, bytes, frame.width, frame.height);
    else await drawJpeg(ctx, canvas, b64, frame.width, frame.height);
    return;
  }
  const dec = ensureDecoder(ctx, canvas, onPreferJpeg);
  if (!dec) {
    if (!absent(frame.jpeg_base64)) await drawJpeg(ctx, canvas, frame.jpeg_base64, frame.width, frame.height);
    else if (onPreferJpeg) onPreferJpeg();
    return;
  }
  // Every H.264 frame passes this one wait, so submissions keep their order.
  const hardwareAcceleration = await chooseHardwareAcceleration();
  if (dec !== decoder) return; // reset while waiting
  try {
    if (!decodeConfigured || dec.state === 'unconfigured') {
      dec.configure(decoderConfig(hardwareAcceleration));
      decodeConfigured = true;
      awaitingKey = true;
    }
    if (awaitingKey && frame.keyframe !== true) return;
    const chunk = new globalThis.EncodedVideoChunk({
      type: frame.keyframe === true ? 'key' : 'delta',
      timestamp: Math.round(performance.now() * 1000),
      data: bytes || new Uint8Array(0),
    });
    dec.decode(chunk);
    awaitingKey = false;
  } catch (err) {
    console.warn('H264 submit failed', err);
    countFailure(onPreferJpeg);
  }
}

export function resetVideoDecoder() {
  const old = decoder;
  decoder = null;
  decodeConfigured = false;
  awaitingKey = true;
  h264Failures = 0;
  dropPendingPicture();
  if (old) {
    try {
      old.close();
    } catch {
      // already closed
    }
  }
}

// For tests: the failure count since the last reset.
export function h264FailureCount() {
  return h264Failures;
}
