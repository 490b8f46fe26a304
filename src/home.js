// The home panel: sharing this PC's credentials, pasting someone else's, and
// the view of the recent-peers list, redrawn whenever the list changes. What
// connecting means is handed in by main.js.
import { $ } from './state.js';
import { invoke } from './bridge.js';
import { setStatus } from './status.js';
import { loadRecentPeers, rememberPeer, forgetPeer, watchRecentPeers } from './recent.js';

const ID_LINE = /(?:^|\n)\s*(?:your\s*)?id\s*[:#]?\s*(\d{6,9})\b/i;
const PASSWORD_LINE = /(?:^|\n)\s*pass(?:word)?\s*[:#]?\s*([A-Za-z0-9]{4,12})\b/i;
const COMPACT = /^(\d{6,9})\s*[/:-]\s*([A-Za-z0-9]{4,12})\s*$/;
const SPACED = /^(\d{6,9})\s+([A-Za-z0-9]{4,12})\s*$/;
const PEER_ID = /^\d{6,9}$/;
const PEER_PASSWORD = /^[A-Za-z0-9]{4,12}$/;

export function formatShareCreds(id, password) {
  return `${String(id ?? '').trim()} ${String(password ?? '').trim()}`.trim();
}

export function parseShareCreds(text) {
  const t = String(text ?? '').trim();
  if (t === '') return null;
  const idLine = ID_LINE.exec(t);
  const pwLine = PASSWORD_LINE.exec(t);
  if (idLine && pwLine) return { id: idLine[1], password: pwLine[1] };
  const whole = COMPACT.exec(t) || SPACED.exec(t);
  if (whole) return { id: whole[1], password: whole[2] };
  const pieces = t.split(/[\s/:-]+/).filter(Boolean);
  if (pieces.length >= 2 && PEER_ID.test(pieces[0]) && PEER_PASSWORD.test(pieces[1])) {
    return { id: pieces[0], password: pieces[1] };
  }
  return null;
}

export async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    setStatus('Copied');
    return true;
  } catch {
    // the web clipboard may be refused; the native one is the fallback
  }
  try {
    await invoke('set_clipboard_text', { text });
    setStatus('Copied');
    return true;
  } catch {
    setStatus('Copy failed', { error: true });
    return false;
  }
}

// The selected text the user's copy or cut takes, and whether a cut may
// remove it; null where the web view itself copies nothing (no selection, a
// password field).
function selectionToCopy(doc) {
  const el = doc.activeElement;
  if (el && typeof el.value === 'string' && typeof el.selectionStart === 'number') {
    if (el.type === 'password' || el.selectionStart === el.selectionEnd) return null;
    return { text: el.value.slice(el.selectionStart, el.selectionEnd), editable: !el.readOnly && !el.disabled };
  }
  const sel = doc.getSelection();
  const text = sel ? sel.toString() : '';
  if (!text) return null;
  const node = sel.anchorNode;
  const element = node && node.nodeType === 1 ? node : node?.parentElement;
  return { text, editable: !!element?.isContentEditable };
}

// The user's own copy and cut in this page (keys, menus, copy commands) reach
// the clipboard by the native road, as the copy button's text does: while a
// site window is open the program gives up whatever the web view itself puts
// on the clipboard, which it cannot tell from the site's.
export function bindOwnCopyAndCut(doc = document) {
  for (const type of ['copy', 'cut']) {
    doc.addEventListener(type, (ev) => {
      const taken = selectionToCopy(doc);
      if (!taken || (type === 'cut' && !taken.editable)) return;
      ev.preventDefault();
      invoke('set_clipboard_text', { text: taken.text }).catch(() => setStatus('Copy failed', { error: true }));
      // The web view runs no command inside another's (a page's own cut command).
      if (type === 'cut' && !doc.execCommand('delete') && typeof doc.activeElement?.setRangeText === 'function') {
        doc.activeElement.setRangeText('');
        doc.activeElement.dispatchEvent(new Event('input', { bubbles: true }));
      }
    });
  }
}

export async function readClipboardText() {
  try {
    const text = await navigator.clipboard.readText();
    if (text) return text;
  } catch {
    // fall back to the native clipboard
  }
  try {
    const text = await invoke('get_clipboard_text');
    return text === undefined || text === null ? '' : String(text);
  } catch {
    return '';
  }
}

const tipTimers = new Map();

export function flashIconTip(tip, text = 'Copied') {
  if (!tip) return;
  tip.textContent = text;
  tip.hidden = false;
  clearTimeout(tipTimers.get(tip));
  requestAnimationFrame(() => tip.classList.add('show'));
  tipTimers.set(
    tip,
    setTimeout(() => {
      tip.classList.remove('show');
      tipTimers.set(
        tip,
        setTimeout(() => {
          tip.hidden = true;
          tipTimers.delete(tip);
        }, 160),
      );
    }, 1100),
  );
}

export async function copyBothCreds() {
  const id = ($('session-id')?.textContent ?? '').trim();
  const password = ($('session-password')?.textContent ?? '').trim();
  if (!PEER_ID.test(id) || password.length < 4) {
    setStatus('ID / password not ready', { error: true });
    return;
  }
  if (await copyText(formatShareCreds(id, password))) flashIconTip($('copy-tip'), 'Copied');
}

export async function pasteBothCreds() {
  const creds = parseShareCreds(await readClipboardText());
  if (!creds) {
    setStatus('Clipboard has no ID + password', { error: true });
    return;
  }
  $('remote-id').value = creds.id;
  $('remote-password').value = creds.password;
  rememberPeer({ id: creds.id, password: creds.password });
  flashIconTip($('paste-tip'), 'Pasted');
}

export async function connectRecentPeer(id, connect) {
  const peer = loadRecentPeers().find((p) => String(p.id) === String(id));
  if (!peer) {
    renderRecentPeers();
    return;
  }
  $('remote-id').value = String(peer.id);
  $('remote-password').value = String(peer.password);
  try {
    await connect();
  } catch (err) {
    setStatus(err, { error: true });
  }
}

export function formatRecentTime(ms) {
  if (!ms) return '';
  try {
    const date = new Date(ms);
    if (Number.isNaN(date.getTime())) return '';
    return date.toLocaleString();
  } catch {
    return '';
  }
}

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export function renderRecentPeers() {
  const list = $('recent-list');
  if (!list) return;
  const peers = loadRecentPeers();
  list.replaceChildren();
  if (peers.length === 0) {
    list.append(el('div', 'recent-empty', 'No recent computers yet'));
    return;
  }
  for (const peer of peers) {
    const id = String(peer.id);
    const row = el('div', 'recent-item');
    row.dataset.id = id;
    row.setAttribute('role', 'button');
    row.tabIndex = 0;
    row.title = 'Connect';
    const text = el('div', 'recent-text');
    text.append(el('strong', 'recent-id', id));
    text.append(el('div', 'recent-meta', `Saved · tap to connect · ${formatRecentTime(peer.lastAt)}`));
    const actions = el('div', 'recent-actions');
    const connect = el('button', 'recent-connect', 'Connect');
    connect.type = 'button';
    connect.dataset.id = id;
    const remove = el('button', 'recent-remove', 'Remove');
    remove.type = 'button';
    remove.dataset.id = id;
    actions.append(connect, remove);
    row.append(text, actions);
    list.append(row);
  }
}

// connect() starts viewing the peer whose credentials are in the fields.
export function bindHomePanel({ connect }) {
  watchRecentPeers(renderRecentPeers);
  $('btn-copy-both')?.addEventListener('click', () => copyBothCreds());
  $('btn-paste-creds')?.addEventListener('click', () => pasteBothCreds());
  const list = $('recent-list');
  if (!list) return;
  list.addEventListener('click', (ev) => {
    const remove = ev.target.closest('.recent-remove');
    if (remove) {
      ev.stopPropagation();
      forgetPeer(remove.dataset.id);
      setStatus('Removed from recent');
      return;
    }
    const row = ev.target.closest('.recent-item');
    if (row) connectRecentPeer(row.dataset.id, connect);
  });
  list.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter' && ev.key !== ' ') return;
    if (!ev.target.classList || !ev.target.classList.contains('recent-item')) return;
    ev.preventDefault();
    connectRecentPeer(ev.target.dataset.id, connect);
  });
}
