// The H.264 decoder's life on a fake WebCodecs: the hardware choice, the
// failure count and the prefer-JPEG callback.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { drawFrame, resetVideoDecoder, h264FailureCount } from '../../src/video.js';

const log = [];

function installFakeWebCodecs({ hardware }) {
  globalThis.VideoDecoder = class {
    static async isConfigSupported(config) {
      log.push(['probe', config.hardwareAcceleration]);
      return { supported: config.hardwareAcceleration !== 'prefer-hardware' || hardware, config };
    }
    constructor(init) {
      globalThis.VideoDecoder.last = this;
      this.init = init;
      this.state = 'unconfigured';
      this.needKey = true;
    }
    configure(config) {
      log.push(['configure', config]);
      this.state = 'configured';
    }
    decode(chunk) {
      if (this.state !== 'configured') throw new Error('decoder closed');
      if (this.needKey && chunk.type !== 'key') throw new Error('key frame required');
      this.needKey = false;
      log.push(['decode', chunk.type]);
    }
    close() {
      this.state = 'closed';
    }
  };
  globalThis.EncodedVideoChunk = class {
    constructor({ type, data }) {
      this.type = type;
      this.data = data;
    }
  };
}

afterEach(() => {
  resetVideoDecoder();
  delete globalThis.VideoDecoder;
  delete globalThis.EncodedVideoChunk;
  log.length = 0;
});

const frame = (keyframe) => ({ type: 'frame', codec: 'h264', keyframe, width: 4, height: 4, data_bytes: new Uint8Array([0, 0, 1, 0x65]) });
const quiet = (fn) => async (...a) => {
  const warn = console.warn;
  console.warn = () => {};
  try {
    return await fn(...a);
  } finally {
    console.warn = warn;
  }
};

test('the decoder asks for hardware only where it is supported', async () => {
  for (const [hardware, want] of [[false, 'no-preference'], [true, 'prefer-hardware']]) {
    installFakeWebCodecs({ hardware });
    // a fresh page: the probe is made once per page, so test it through a fresh import
    const fresh = await import(`../../src/video.js?hw=${hardware}`);
    await fresh.drawFrame({}, {}, frame(true));
    await fresh.drawFrame({}, {}, frame(false));
    const configs = log.filter(([k]) => k === 'configure').map(([, c]) => c);
    assert.deepEqual(configs, [{ codec: 'avc1.42E01E', optimizeForLatency: true, hardwareAcceleration: want }]);
    assert.deepEqual(log.filter(([k]) => k === 'decode').map(([, t]) => t), ['key', 'delta']);
    fresh.resetVideoDecoder();
    log.length = 0;
  }
});

test('failures are counted until a reset; from the third each asks for JPEG', quiet(async () => {
  installFakeWebCodecs({ hardware: false });
  let asked = 0;
  const prefer = () => (asked += 1);
  // deltas before the first key frame (its key frame went out before the
  // channel opened) wait for the next key frame: no failure, no JPEG
  for (let i = 0; i < 4; i++) await drawFrame({}, {}, frame(false), prefer);
  assert.equal(h264FailureCount(), 0);
  await drawFrame({}, {}, frame(true), prefer);
  await drawFrame({}, {}, frame(false), prefer);
  assert.deepEqual(log.filter(([k]) => k === 'decode').map(([, t]) => t), ['key', 'delta']);
  // a decoder that wants a key frame again fails at submission
  const decode = globalThis.VideoDecoder.prototype.decode;
  globalThis.VideoDecoder.prototype.decode = function () {
    throw new Error('key frame required');
  };
  await drawFrame({}, {}, frame(false), prefer);
  assert.equal(h264FailureCount(), 1);
  globalThis.VideoDecoder.prototype.decode = decode;
  await drawFrame({}, {}, frame(true), prefer);
  await drawFrame({}, {}, frame(false), prefer);
  assert.equal(h264FailureCount(), 1, 'a good frame does not lower the count');
  await drawFrame({}, {}, { ...frame(true), data_bytes: null, data: 'not base64!' }, prefer).catch(() => {});
  assert.equal(h264FailureCount(), 1, 'bad base64 rejects without counting');
  // the decoder closed: every later frame fails at submission
  globalThis.VideoDecoder.prototype.decode = function () {
    throw new Error('closed');
  };
  await drawFrame({}, {}, frame(true), prefer);
  assert.equal(asked, 0);
  await drawFrame({}, {}, frame(true), prefer);
  assert.equal(asked, 1);
  await drawFrame({}, {}, frame(true), prefer);
  assert.equal(asked, 2);
  resetVideoDecoder();
  assert.equal(h264FailureCount(), 0);
}));

test('pictures decoded faster than they are drawn: only the newest is drawn, every one is closed', async () => {
  installFakeWebCodecs({ hardware: false });
  const drawn = [];
  const ctx = { drawImage: (b, x, y, w, h) => drawn.push([b.n, x, y, w, h]) };
  const canvas = { width: 0, height: 0 };
  // the picture becomes a bitmap off the page's thread; each conversion
  // finishes when the test says so
  const conversions = [];
  globalThis.createImageBitmap = (p) => new Promise((resolve) => conversions.push(() => resolve({ n: p.n, close() {} })));
  // several turns of the event loop: each step of the draw chain waits on one
  const tick = async () => {
    for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 1));
  };
  try {
    await drawFrame(ctx, canvas, frame(true));
    const closed = [];
    const picture = (n, w = 640, h = 360) => ({ n, displayWidth: w, displayHeight: h, close: () => closed.push(n) });
    const { output } = globalThis.VideoDecoder.last.init;
    output(picture(1));
    output(picture(2));
    await tick();
    assert.equal(conversions.length, 1, 'one conversion at a time');
    output(picture(3));
    output(picture(4, 320, 200)); // 3 is replaced before its turn
    conversions.shift()();
    await tick();
    assert.deepEqual(drawn, [[2, 0, 0, 640, 360]]);
    conversions.shift()();
    await tick();
    assert.deepEqual(drawn.map(([n]) => n), [2, 4]);
    assert.deepEqual([canvas.width, canvas.height], [320, 200]);
    assert.deepEqual(closed, [1, 3, 2, 4]);
    // a reset drops the picture waiting for its turn and the one converting
    output(picture(5));
    await tick();
    output(picture(6));
    resetVideoDecoder();
    conversions.shift()();
    await tick();
    assert.deepEqual(drawn.map(([n]) => n), [2, 4]);
    assert.deepEqual(closed.slice(4).sort(), [5, 6]);
    // a draw that throws skips that picture only
    await drawFrame(ctx, canvas, frame(true));
    const next = globalThis.VideoDecoder.last.init.output;
    ctx.drawImage = (b) => {
      if (b.n === 7) throw new Error('context lost');
      drawn.push([b.n]);
    };
    next(picture(7));
    await tick();
    conversions.shift()();
    await tick();
    next(picture(8));
    await tick();
    conversions.shift()();
    await tick();
    assert.deepEqual(drawn.map(([n]) => n), [2, 4, 8]);
    assert.deepEqual(closed.slice(6), [7, 8]);
  } finally {
    delete globalThis.createImageBitmap;
  }
});

test('I420 pictures: closed once their planes are copied, only rows that changed are converted and put, through one kept ImageData', async () => {
  installFakeWebCodecs({ hardware: false });
  const events = [];
  const made = [];
  const ctx = {
    createImageData: (width, height) => {
      const img = { width, height, data: new Uint8ClampedArray(width * height * 4) };
      made.push(img);
      return img;
    },
    putImageData: (img, ...at) => events.push(['put', made.indexOf(img), at, [...img.data]]),
    drawImage: () => events.push(['drawImage']),
  };
  const canvas = { width: 0, height: 0 };
  const tick = async () => {
    for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 1));
  };
  // 4×4 in 2×2 blocks of red (R) and blue (B) as the host converts them
  // (BT.601, limited range: Y U V), luma rows padded to a stride of 6
  const YUV = { R: [81, 90, 239], B: [40, 239, 110] };
  const RGB = { R: [255, 0, 0], B: [0, 0, 255] };
  const planesOf = (blocks) => {
    const [[a, b], [c, d]] = blocks.map((row) => [...row].map((k) => YUV[k]));
    const yRow = (l, r) => [l[0], l[0], r[0], r[0], 0, 0];
    return [...yRow(a, b), ...yRow(a, b), ...yRow(c, d), ...yRow(c, d), a[1], b[1], c[1], d[1], a[2], b[2], c[2], d[2]];
  };
  const picture = (n, blocks) => ({
    n,
    format: 'I420',
    displayWidth: 4,
    displayHeight: 4,
    visibleRect: { x: 0, y: 0, width: 4, height: 4 },
    colorSpace: { matrix: 'smpte170m', fullRange: false },
    allocationSize: () => 32,
    copyTo: async (dest) => {
      dest.set(planesOf(blocks));
      events.push(['copied', n]);
      return [{ offset: 0, stride: 6 }, { offset: 24, stride: 2 }, { offset: 28, stride: 2 }];
    },
    close: () => events.push(['closed', n]),
  });
  const pixelsShow = (data, blocks) => {
    for (let y = 0; y < 4; y++) {
      for (let x = 0; x < 4; x++) {
        const want = RGB[blocks[y >> 1][x >> 1]];
        const got = data.slice((y * 4 + x) * 4, (y * 4 + x) * 4 + 4);
        assert.ok(want.every((c, k) => Math.abs(c - got[k]) <= 4) && got[3] === 255, `pixel ${x},${y}: ${got}`);
      }
    }
  };
  await drawFrame(ctx, canvas, frame(true));
  const { output } = globalThis.VideoDecoder.last.init;
  const show = async (n, blocks) => {
    output(picture(n, blocks));
    await tick();
  };
  await show(1, ['RB', 'RB']);
  await show(2, ['RB', 'RB']); // a still screen: nothing to draw
  await show(3, ['RB', 'RR']);
  assert.deepEqual(events.map((e) => e.slice(0, 3)), [
    ['copied', 1], ['closed', 1], ['put', 0, [0, 0]],
    ['copied', 2], ['closed', 2],
    ['copied', 3], ['closed', 3], ['put', 0, [0, 0, 0, 2, 4, 2]],
  ]);
  assert.equal(made.length, 1, 'one ImageData for pictures of one size');
  assert.deepEqual([canvas.width, canvas.height], [4, 4]);
  pixelsShow(events[2][3], ['RB', 'RB']);
  pixelsShow(events[7][3], ['RB', 'RR']);
  // after a reset the first picture is drawn whole again
  resetVideoDecoder();
  await drawFrame(ctx, canvas, frame(true));
  globalThis.VideoDecoder.last.init.output(picture(4, ['RB', 'RR']));
  await tick();
  assert.deepEqual(events.at(-1).slice(0, 3), ['put', 1, [0, 0, 0, 0, 4, 4]]);
  pixelsShow(events.at(-1)[3], ['RB', 'RR']);
});

test('without WebCodecs an H.264 frame asks for JPEG and counts nothing', async () => {
  let asked = 0;
  await drawFrame({}, {}, frame(true), () => (asked += 1));
  assert.equal(asked, 1);
  assert.equal(h264FailureCount(), 0);
  await drawFrame({}, {}, { codec: 'h264', width: 1, height: 1, data: [] }, () => (asked += 1));
  assert.equal(asked, 1, 'no payload: nothing drawn, nothing asked');
});
