import { bytesToBase64, b64ToBytes as base64ToBytes } from './video.js';

// File transfer over the media channel: file_start, file_chunk (base64 of up
// to 24,000 bytes) and file_end JSON messages. The channel neither orders nor
// retransmits, so the sender paces by the channel's buffer and the receiver
// saves a file only when its chunks cover it exactly.

export const CHUNK_CHARS = 24000;
const PROGRESS_EVERY = 8 * CHUNK_CHARS;
const DEFAULT_NAME = 'download.bin';

export function makeTransferId(now = Date.now(), random = Math.random()) {
  return `f-${now}-${random.toString(16).split('.')[1]?.slice(0, 6) ?? ''}`;
}

// The peer names the file: keep only a plain name, never a folder path.
export function plainFileName(name) {
  const text = name === undefined || name === null ? '' : String(name);
  const base = text.split(/[\\/]/).pop().replace(/[\u0000-\u001f\u007f]/g, '').trim();
  return base === '' || base === '.' || base === '..' ? DEFAULT_NAME : base;
}

// The chunks joined in offset order, or null when they leave a gap, overlap
// or do not end at exactly `size`.
export function assembleChunks(chunks, size) {
  const parts = [...chunks.entries()].sort((a, b) => a[0] - b[0]).map(([offset, b64]) => [offset, base64ToBytes(b64)]);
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
// `save(blobParts, name)` hands a received file to the web view.
export function createFileTransfer({ send, setStatus, waitForRoom = async () => {}, save = saveDownload }) {
  const incoming = new Map();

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

  function handleMessage(msg) {
    switch (msg && msg.type) {
      case 'file_start': {
        const name = plainFileName(msg.name);
        incoming.set(msg.id, { name, size: asNumber(msg.size), chunks: new Map() });
        setStatus(`Receiving ${name}…`);
        return true;
      }
      case 'file_chunk': {
        const entry = incoming.get(msg.id);
        if (entry) entry.chunks.set(asNumber(msg.offset), msg.data ?? '');
        return true;
      }
      case 'file_end': {
        const entry = incoming.get(msg.id);
        if (!entry) return true;
        incoming.delete(msg.id);
        try {
          const parts = assembleChunks(entry.chunks, entry.size);
          if (!parts) throw new Error('incomplete file');
          save(parts, entry.name);
          setStatus(`Downloaded: ${entry.name}`);
        } catch {
          setStatus('File receive failed');
        }
        return true;
      }
      default:
        return false;
    }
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
