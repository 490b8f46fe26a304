// The drawing of frames on the remote canvas: JPEG through image decoding,
// H.264 through one WebCodecs decoder. The frame packet lives in framepacket.js.
import { absent, framePayloadBytes, onlyJpegBase64 } from './framepacket.js';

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

export function supportsH264() {
  return typeof globalThis.VideoDecoder === 'function';
}

// True when the canvas was resized (and so cleared).
function fitCanvas(canvas, width, height) {
  if (canvas.width === width && canvas.height === height) return false;
  canvas.width = width;
  canvas.height = height;
  return true;
}

function drawImageFrom(ctx, canvas, url, width, height, revoke) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => {
      fitCanvas(canvas, width, height);
      shown = null;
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

// An I420 picture reaches the canvas through buffers kept from picture to
// picture: its planes are copied out (the picture closes at once and goes back
// to the decoder), the rows that differ from the picture shown are turned into
// pixels here and only they are put on the canvas; a picture equal to the one
// shown (a still screen) costs no drawing at all. The web view's own
// conversion allocates a new 4 MB bitmap for every picture and costs several
// times as much without a GPU.
const YUV_MATRICES = {
  // [luma scale, V to R, U to G, V to G, U to B] in 1/256, limited range
  bt709: [298, 459, -55, -136, 541],
  bt601: [298, 409, -100, -208, 516],
};
// index + 512 clamped to 0..255, so a sum can be looked up without branches
const CLAMP = new Uint8Array(1280).map((_, i) => Math.max(0, Math.min(255, i - 512)));
let planes = [null, null]; // the copied planes of the picture shown and of the next
let image = null; // the canvas-sized ImageData they become
let pixels = null; // image's pixels as 32-bit words
// What the canvas shows, while it is the last picture put there: its planes,
// their layout and its size.
let shown = null;

function convertible(picture) {
  const r = picture.visibleRect;
  return (picture.format === 'I420' || picture.format === 'I420A') && typeof picture.copyTo === 'function' && r
    && r.width % 2 === 0 && r.height % 2 === 0 && r.width === picture.displayWidth && r.height === picture.displayHeight;
}

// Rows top (inclusive) to bottom (exclusive), both even.
function i420ToPixels(src, [yl, ul, vl], w, top, bottom, matrix, fullRange, out) {
  const [ys, rv, gu, gv, bu] = fullRange ? matrix.map((k, i) => Math.round((i === 0 ? 256 : (k * 255) / 224))) : matrix;
  const y0ff = fullRange ? 0 : 16;
  // 512 for the table's offset, plus rounding
  const base = (512 << 8) + 128;
  for (let j = top; j < bottom; j += 2) {
    let ya = yl.offset + j * yl.stride;
    let yb = ya + yl.stride;
    let u = ul.offset + (j >> 1) * ul.stride;
    let v = vl.offset + (j >> 1) * vl.stride;
    let oa = j * w;
    let ob = oa + w;
    for (let i = 0; i < w; i += 2) {
      const d = src[u++] - 128;
      const e = src[v++] - 128;
      const rc = base + rv * e;
      const gc = base + gu * d + gv * e;
      const bc = base + bu * d;
      let c = ys * (src[ya++] - y0ff);
      out[oa++] = 0xff000000 | (CLAMP[(c + bc) >> 8] << 16) | (CLAMP[(c + gc) >> 8] << 8) | CLAMP[(c + rc) >> 8];
      c = ys * (src[ya++] - y0ff);
      out[oa++] = 0xff000000 | (CLAMP[(c + bc) >> 8] << 16) | (CLAMP[(c + gc) >> 8] << 8) | CLAMP[(c + rc) >> 8];
      c = ys * (src[yb++] - y0ff);
      out[ob++] = 0xff000000 | (CLAMP[(c + bc) >> 8] << 16) | (CLAMP[(c + gc) >> 8] << 8) | CLAMP[(c + rc) >> 8];
      c = ys * (src[yb++] - y0ff);
      out[ob++] = 0xff000000 | (CLAMP[(c + bc) >> 8] << 16) | (CLAMP[(c + gc) >> 8] << 8) | CLAMP[(c + rc) >> 8];
    }
  }
}

function rowDiffers(a, b, offset, length) {
  for (let k = offset, end = offset + length; k < end; k++) if (a[k] !== b[k]) return true;
  return false;
}

// The even-aligned luma rows [top, bottom) where two pictures' planes differ;
// top === bottom when they are equal. Rows are compared from both ends.
function changedRows(a, b, [yl, ul, vl], w, h) {
  const differs = (pair) => rowDiffers(a, b, yl.offset + 2 * pair * yl.stride, w)
    || rowDiffers(a, b, yl.offset + (2 * pair + 1) * yl.stride, w)
    || rowDiffers(a, b, ul.offset + pair * ul.stride, w / 2)
    || rowDiffers(a, b, vl.offset + pair * vl.stride, w / 2);
  const pairs = h / 2;
  let first = 0;
  while (first < pairs && !differs(first)) first++;
  if (first === pairs) return [0, 0];
  let last = pairs - 1;
  while (last > first && !differs(last)) last--;
  return [2 * first, 2 * last + 2];
}

const sameLayout = (a, b) => a.length === b.length && a.every((p, i) => p.offset === b[i].offset && p.stride === b[i].stride);

// Copies the picture's planes and closes it; gives the rows that differ from
// the picture shown, converted into the kept ImageData.
async function pictureRows(ctx, picture) {
  const { width: w, height: h } = picture.visibleRect;
  const space = picture.colorSpace || {};
  const slot = shown && shown.src === planes[0] ? 1 : 0;
  let src;
  let layout;
  try {
    const size = picture.allocationSize();
    if (!planes[slot] || planes[slot].length < size) planes[slot] = new Uint8Array(size);
    src = planes[slot];
    layout = await picture.copyTo(src);
  } finally {
    picture.close();
  }
  const before = shown;
  const comparable = before && before.w === w && before.h === h && sameLayout(before.layout, layout) && image;
  const [top, bottom] = comparable ? changedRows(src, before.src, layout, w, h) : [0, h];
  if (!image || image.width !== w || image.height !== h) {
    image = ctx.createImageData(w, h);
    pixels = new Uint32Array(image.data.buffer);
  }
  i420ToPixels(src, layout, w, top, bottom, YUV_MATRICES[space.matrix] || YUV_MATRICES.bt601, space.fullRange === true, pixels);
  return { next: { src, layout, w, h }, top, bottom };
}

// One picture at a time is drawn: I420 through the page's conversion, any
// other kind becomes a bitmap away from the page's thread (drawing the
// picture itself converts it on that thread and holds up the input).
function drawPendingPicture(ctx, canvas) {
  drawTimer = null;
  const picture = pendingPicture;
  pendingPicture = null;
  if (!picture) return;
  const w = picture.displayWidth;
  const h = picture.displayHeight;
  const generation = drawGeneration;
  const current = () => generation === drawGeneration;
  converting = true;
  const draw = convertible(picture)
    ? pictureRows(ctx, picture).then(({ next, top, bottom }) => {
      if (!current()) return;
      // a resized canvas is empty: all of the picture goes on it
      if (fitCanvas(canvas, w, h)) ctx.putImageData(image, 0, 0);
      else if (bottom > top) ctx.putImageData(image, 0, 0, 0, top, w, bottom - top);
      shown = next;
    })
    : createImageBitmap(picture)
      .then((bitmap) => {
        try {
          if (current()) {
            fitCanvas(canvas, w, h);
            ctx.drawImage(bitmap, 0, 0, w, h);
            shown = null;
          }
        } finally {
          bitmap.close();
        }
      })
      .finally(() => picture.close());
  draw
    .catch(() => {
      // a picture that cannot be drawn is skipped: the next one comes soon,
      // drawn whole
      shown = null;
    })
    .finally(() => {
      converting = false;
      if (pendingPicture) scheduleDraw(ctx, canvas);
    });
}

function dropPendingPicture() {
  drawGeneration += 1;
  planes = [null, null];
  image = null;
  pixels = null;
  shown = null;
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
