// Clipboard sync both ways: this PC's clipboard is polled and sent when it
// changes; text from the peer is applied and never sent back.
import { S } from './state.js';
import { invoke } from './bridge.js';
import { sendChannelOrRelay } from './channels.js';

export const CLIPBOARD_POLL_MS = 450;

let clipboardTimer = null;
// The last text sent and the last applied: neither goes out again.
let lastSent = '';
let lastApplied = '';
const quietly = (promise) => promise.catch(() => {});

export function sendClipboard(text) {
  if (text === undefined || text === null || text === lastSent) return;
  lastSent = text;
  sendChannelOrRelay({ type: 'clipboard', text }, 'relay_clipboard');
}

export async function applyRemoteClipboard(text) {
  if (typeof text !== 'string' || text === lastApplied) return;
  lastApplied = text;
  lastSent = text;
  await quietly(invoke('set_clipboard_text', { text }));
}

// A new session starts with nothing sent or applied.
export function forgetClipboard() {
  lastSent = '';
  lastApplied = '';
}

export function stopClipboardSync() {
  if (clipboardTimer) clearInterval(clipboardTimer);
  clipboardTimer = null;
}

export function startClipboardSync() {
  stopClipboardSync();
  clipboardTimer = setInterval(async () => {
    if (S.role === null) return;
    try {
      const text = await invoke('get_clipboard_text');
      if (typeof text === 'string' && text !== lastSent && text !== lastApplied) sendClipboard(text);
    } catch {
      // an empty or unreadable clipboard sends nothing
    }
  }, CLIPBOARD_POLL_MS);
}
