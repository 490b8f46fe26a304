// Clipboard sync both ways: this PC's clipboard is polled and sent when it
// changes; text from the peer is applied and never sent back. A viewer
// limited to sites gets none of it, either way.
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
  if (S.siteRestricted || text === undefined || text === null || text === lastSent) return;
  lastSent = text;
  sendChannelOrRelay({ type: 'clipboard', text }, 'relay_clipboard');
}

export async function applyRemoteClipboard(text) {
  if (S.siteRestricted || typeof text !== 'string' || text === lastApplied) return;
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
  if (S.siteRestricted) return;
  clipboardTimer = setInterval(async () => {
    if (S.role === null || S.siteRestricted) return;
    try {
      const text = await invoke('get_clipboard_text');
      if (typeof text === 'string' && text !== lastSent && text !== lastApplied) sendClipboard(text);
    } catch {
      // an empty or unreadable clipboard sends nothing
    }
  }, CLIPBOARD_POLL_MS);
}
