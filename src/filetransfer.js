import { bytesToBase64, b64ToBytes as base64ToBytes } from './framepacket.js';

// File transfer over the media channel: file_start, file_chunk (base64 of up
// to 24,000 bytes) and file_end JSON messages. The channel neither orders nor
// retransmits, so the sender paces by the channel's buffer and the receiver
// saves a file only when its chunks cover it exactly.

export const CHUNK_CHARS = 24000;
const PROGRESS_EVERY = 8 * CHUNK_CHARS;
const DEFAULT_NAME = 'download.bin';
// What a receiver holds for a peer: files of up to 256 MiB in all, four at
// once, each dropped when no chunk came for 30 s.
export const MAX_FILE_BYTES = 256 * 1024 * 1024;
export const MAX_INCOMING = 4;
// Chunks held at once: what files of that total size need in full chunks.
export const MAX_CHUNKS = Math.ceil(MAX_FILE_BYTES / CHUNK_CHARS) + MAX_INCOMING;
export const STALL_MS = 30000;
// File systems take names of 255 bytes; the download folder may add " (n)".
export const MAX_NAME_BYTES = 200;
const FAILED = 'File receive failed';

export function makeTransferId(now = Date.now(), random = Math.random()) {
  return `f-${now}-${random.toString(16).split('.')[1]?.slice(0, 6) ?? ''}`;
}

const utf8Length = (text) => new TextEncoder().encode(text).length;

// A name cut to MAX_NAME_BYTES of UTF-8, whole characters, keeping a short
// extension.
function fitName(name) {
  if (utf8Length(name) <= MAX_NAME_BYTES) return name;
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 && utf8Length(name.slice(dot)) <= 16 ? name.slice(dot) : '';
  const chars = Array.from(ext ? name.slice(0, dot) : name);
  while (chars.length > 0 && utf8Length(chars.join('') + ext) > MAX_NAME_BYTES) chars.pop();
  return chars.join('').trimEnd() + ext;
}

// The peer names the file: keep only a plain name, never a folder path.
export function plainFileName(name) {
  const text = name === undefined || name === null ? '' : String(name);
  const base = text.split(/[\\/]/).pop().replace(/[\u0000-\u001f\u007f]/g, '').trim();
  return base === '' || base === '.' || base === '..' ? DEFAULT_NAME : fitName(base);
}

// A chunk's bytes, or null when its data is no base64 text.
function chunkBytes(data) {
  if (typeof data !== 'string') return null;
  try {
    return base64ToBytes(data);
  } catch {
    return null;
  }
}

// The chunks (offset to bytes) joined in offset order, or null when they leave a gap, overlap
// or do not end at exactly `size`.
export function assembleChunks(chunks, size) {
  const parts = [...chunks.entries()].sort((a, b) => a[0] - b[0]);
  let at = 0;
  for (const [offset, bytes] of parts) {
    if (offset !== at) return null;
    at += bytes.length;
  }
  if (at !== size) return null;
  return parts.map(([, bytes]) => bytes);
}

const yieldTurn = () => new Promise((resolve) => setTimeout(resolve, 0));
const asNumber = (v) => (typeof v === 'number' && !Number.isNaN(v) ? v : 0);

// `send(msg)` sends one message and answers false when it could not;
// `waitForRoom()` (optional) resolves when the channel can take more;
// `save(blobParts, name)` hands a received file to the web view;
// `canReceive()` tells whether files from the peer are taken now;
// `refuse(msg)` is handed each file message that is not.
export function createFileTransfer({
  send,
  setStatus,
  waitForRoom = async () => {},
  save = saveDownload,
  canReceive = () => true,
  refuse = () => {},
}) {
  const incoming = new Map();

  const drop = (id) => {
    const entry = incoming.get(id);
    if (entry) clearTimeout(entry.stallTimer);
    incoming.delete(id);
  };
  const fail = (id) => {
    drop(id);
    setStatus(FAILED);
  };
  const watchStall = (id, entry) => {
    clearTimeout(entry.stallTimer);
    entry.stallTimer = setTimeout(() => fail(id), STALL_MS);
  };

  const sendOrFail = (msg) => {
    if (send(msg) === false) throw new Error('file send failed: the connection is not open');
  };

  async function sendFile(file) {
    if (!file) return;
    const id = makeTransferId();
    const name = file.name;
    const size = file.size;
    sendOrFail({ type: 'file_start', id, name, size });
    const bytes = new Uint8Array(await file.arrayBuffer());
    for (let offset = 0; offset < bytes.length; ) {
      const end = Math.min(offset + CHUNK_CHARS, bytes.length);
      await waitForRoom();
      sendOrFail({ type: 'file_chunk', id, offset, data: bytesToBase64(bytes.subarray(offset, end)) });
      offset = end;
      if (end % PROGRESS_EVERY < CHUNK_CHARS) {
        setStatus(`Sending ${name}: ${Math.round((end / size) * 100)}%`);
        await yieldTurn();
      }
    }
    await waitForRoom();
    sendOrFail({ type: 'file_end', id });
    setStatus(`Sent file: ${name}`);
  }

  function start(msg) {
    drop(msg.id);
    const size = asNumber(msg.size);
    const underWay = [...incoming.values()].reduce((sum, e) => sum + e.size, 0);
    if (!Number.isInteger(size) || size < 0 || underWay + size > MAX_FILE_BYTES || incoming.size >= MAX_INCOMING) {
      setStatus(FAILED);
      return;
    }
    const name = plainFileName(msg.name);
    const entry = { name, size, chunks: new Map(), held: 0, stallTimer: null };
    incoming.set(msg.id, entry);
    watchStall(msg.id, entry);
    setStatus(`Receiving ${name}…`);
  }

  const chunksHeld = () => [...incoming.values()].reduce((sum, e) => sum + e.chunks.size, 0);

  // Chunks are kept decoded, so what is counted is what is held. A chunk that
  // is empty, no base64, or would make the file hold more than its size (or
  // the page more chunks than whole files need) ends the file.
  function chunk(msg) {
    const entry = incoming.get(msg.id);
    if (!entry) return;
    const offset = asNumber(msg.offset);
    const bytes = chunkBytes(msg.data ?? '');
    const length = bytes ? bytes.length : 0;
    const held = entry.held - (entry.chunks.get(offset)?.length ?? 0) + length;
    const added = entry.chunks.has(offset) ? 0 : 1;
    if (length === 0 || !Number.isInteger(offset) || offset < 0 || offset + length > entry.size || held > entry.size || chunksHeld() + added > MAX_CHUNKS) {
      fail(msg.id);
      return;
    }
    entry.chunks.set(offset, bytes);
    entry.held = held;
    watchStall(msg.id, entry);
  }

  function end(msg) {
    const entry = incoming.get(msg.id);
    if (!entry) return;
    drop(msg.id);
    try {
      const parts = assembleChunks(entry.chunks, entry.size);
      if (!parts) throw new Error('incomplete file');
      save(parts, entry.name);
      setStatus(`Downloaded: ${entry.name}`);
    } catch {
      setStatus(FAILED);
    }
  }

  const receivers = { file_start: start, file_chunk: chunk, file_end: end };

  // File messages are taken in any role; only a page that receives acts on them.
  function handleMessage(msg) {
    if (!msg || !Object.hasOwn(receivers, msg.type)) return false;
    if (canReceive()) receivers[msg.type](msg);
    else refuse(msg);
    return true;
  }

  return { sendFile, handleMessage, incoming };
}

// Saves through a link click; the web view's download handling takes the name.
export function saveDownload(parts, name) {
  const url = URL.createObjectURL(new Blob(parts));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.click();
  URL.revokeObjectURL(url);
}
