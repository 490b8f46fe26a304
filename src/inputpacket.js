// The InputPacket: one input event in the control channel's binary format
// (magic "QJ", version 1, a type code, then the event's fields).
const MAGIC0 = 0x51;
const MAGIC1 = 0x4a;
const TYPE_CODES = { mouse_move: 1, mouse_down: 2, mouse_up: 3, mouse_scroll: 4, key_down: 5, key_up: 6 };
const TYPE_NAMES = Object.fromEntries(Object.entries(TYPE_CODES).map(([k, v]) => [v, k]));
const MAX_KEY_UNITS = 32;

function toUnit16(v) {
  const n = typeof v === 'number' ? v : Number.NaN;
  if (Number.isNaN(n)) return 0;
  return Math.min(65535, Math.max(0, Math.floor(n * 65535 + 0.5)));
}

function toInt16(v) {
  const n = typeof v === 'number' && Number.isFinite(v) ? Math.trunc(v) | 0 : 0;
  return Math.min(32767, Math.max(-32768, n));
}

function buttonCode(button) {
  if (button === 'right') return 2;
  if (button === 'middle') return 1;
  return 0;
}

export function buttonName(n) {
  if (n === 2) return 'right';
  if (n === 1) return 'middle';
  return 'left';
}

export function encodeInputPacket(event) {
  const code = event ? TYPE_CODES[event.type] : undefined;
  if (!code) return null;
  const head = [MAGIC0, MAGIC1, 1, code];
  if (code === 1 || code === 4) {
    const view = new DataView(new ArrayBuffer(8));
    head.forEach((b, i) => view.setUint8(i, b));
    if (code === 1) {
      view.setUint16(4, toUnit16(event.x));
      view.setUint16(6, toUnit16(event.y));
    } else {
      view.setInt16(4, toInt16(event.dx));
      view.setInt16(6, toInt16(event.dy));
    }
    return view.buffer;
  }
  if (code === 2 || code === 3) {
    const view = new DataView(new ArrayBuffer(9));
    head.forEach((b, i) => view.setUint8(i, b));
    view.setUint8(4, buttonCode(event.button));
    view.setUint16(5, toUnit16(event.x ?? 0));
    view.setUint16(7, toUnit16(event.y ?? 0));
    return view.buffer;
  }
  const text = event.key === undefined || event.key === null ? '' : String(event.key);
  // TextEncoder writes a lone surrogate left by the cut as U+FFFD.
  const keyBytes = new TextEncoder().encode(text.slice(0, MAX_KEY_UNITS));
  const out = new Uint8Array(5 + keyBytes.length);
  out.set(head);
  out[4] = keyBytes.length;
  out.set(keyBytes, 5);
  return out.buffer;
}

function bytesOf(data) {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return null;
}

export function decodeInputPacket(data) {
  const b = bytesOf(data);
  if (!b || b.length < 4 || b[0] !== MAGIC0 || b[1] !== MAGIC1) return null;
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const type = TYPE_NAMES[b[3]];
  switch (b[3]) {
    case 1:
      if (b.length < 8) return null;
      return { type, x: view.getUint16(4) / 65535, y: view.getUint16(6) / 65535 };
    case 2:
    case 3:
      if (b.length < 9) return null;
      return { type, button: buttonName(b[4]), x: view.getUint16(5) / 65535, y: view.getUint16(7) / 65535 };
    case 4:
      if (b.length < 8) return null;
      return { type, dx: view.getInt16(4), dy: view.getInt16(6) };
    case 5:
    case 6: {
      if (b.length < 5) return null;
      const end = Math.min(5 + b[4], b.length);
      return { type, key: new TextDecoder().decode(b.subarray(5, end)) };
    }
    default:
      return null;
  }
}
