// The recent-peers list in local storage, newest first. The only code that
// touches the stored list; whoever shows it watches it for changes.

export const STORAGE_KEY = 'quorvel_recent_peers_v1';
export const MAX_RECENT = 12;

const PEER_ID = /^[0-9]{6,9}$/;

const asText = (value) => (value === undefined || value === null ? '' : String(value));

function isValidEntry(entry) {
  return (
    entry !== null &&
    typeof entry === 'object' &&
    !Array.isArray(entry) &&
    PEER_ID.test(asText(entry.id)) &&
    asText(entry.password).length >= 4
  );
}

export function loadRecentPeers() {
  try {
    const raw = globalThis.localStorage.getItem(STORAGE_KEY);
    if (!raw) return [];
    const list = JSON.parse(raw);
    if (!Array.isArray(list)) return [];
    return list
      .filter(isValidEntry)
      .sort((a, b) => (Number(b.lastAt) || 0) - (Number(a.lastAt) || 0))
      .slice(0, MAX_RECENT);
  } catch {
    return [];
  }
}

const watchers = new Set();

// Calls fn after every change of the stored list; returns the way to stop.
export function watchRecentPeers(fn) {
  watchers.add(fn);
  return () => watchers.delete(fn);
}

export function saveAll(list) {
  globalThis.localStorage.setItem(STORAGE_KEY, JSON.stringify(list.slice(0, MAX_RECENT)));
  for (const fn of watchers) fn();
}

export function rememberPeer({ id, password, label } = {}) {
  const peerId = asText(id).trim();
  const pass = asText(password).trim();
  if (!PEER_ID.test(peerId) || pass.length < 4) return;
  const others = loadRecentPeers().filter((p) => asText(p.id) !== peerId);
  const shownLabel = label === undefined || label === null || label === '' ? peerId : String(label);
  saveAll([{ id: peerId, password: pass, label: shownLabel, lastAt: Date.now() }, ...others]);
}

export function forgetPeer(id) {
  const peerId = asText(id).trim();
  saveAll(loadRecentPeers().filter((p) => asText(p.id) !== peerId));
}
