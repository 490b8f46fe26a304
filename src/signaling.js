// The signalling socket: endpoints, opening with time-out and fallback,
// sending, the host's registration handshake, keep-alive and reconnect.
// It knows nothing of roles: whoever wires a socket hands in a listener,
// { message(msg), reconnect(), lost() }, for the messages that arrive, the
// host's reconnect and the loss of the registered host socket.
import { SERVER_WS, SERVER_WS_FALLBACK } from './settings.js';
import { S, CANT_REACH } from './state.js';
import { setStatus, setSpinner, setHostUi } from './status.js';

export const SERVER_WS_CANDIDATES = [SERVER_WS, SERVER_WS_FALLBACK];
export const CONNECT_TIMEOUT_MS = 12000;
export const CONNECT_RETRY_WAIT_MS = 500;
export const PING_INTERVAL_MS = 20000;
export const REGISTER_TIMEOUT_MS = 10000;

const OPEN = 1;

let hostPingTimer = null;
let hostReconnectTimer = null;
let registerOkWaiter = null; // { resolve, reject } of the registration under way

function serverHost() {
  const m = /^wss?:\/\/([^/:?#]+)/i.exec(SERVER_WS);
  return m ? m[1] : '';
}

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

export function normalizeWsUrl(url) {
  let u = url === undefined || url === null ? '' : String(url).trim();
  if (u === '') return SERVER_WS;
  if (u.startsWith('http://')) u = 'ws://' + u.slice('http://'.length);
  else if (u.startsWith('https://')) u = 'wss://' + u.slice('https://'.length);
  const host = serverHost();
  if (host && new RegExp(`^wss?://${escapeRegExp(host)}/?$`, 'i').test(u)) return SERVER_WS;
  return u;
}

function cantReach() {
  return new Error(CANT_REACH);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function connectWsOnce(finalUrl, timeoutMs = CONNECT_TIMEOUT_MS) {
  return new Promise((resolve, reject) => {
    let sock;
    try {
      sock = new globalThis.WebSocket(finalUrl);
    } catch {
      reject(cantReach());
      return;
    }
    let settled = false;
    const timer = setTimeout(() => {
      if (settled) return;
      settled = true;
      try {
        sock.close();
      } catch {
        // a socket that cannot close is dropped all the same
      }
      reject(cantReach());
    }, timeoutMs);
    sock.addEventListener('open', () => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      resolve(sock);
    });
    sock.addEventListener('error', () => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      reject(cantReach());
    });
  });
}

export async function connectWs(url) {
  const primary = normalizeWsUrl(url);
  const candidates = [primary, ...SERVER_WS_CANDIDATES.filter((c) => c !== primary)];
  let lastError = null;
  for (const candidate of candidates) {
    if (!/^wss?:\/\//i.test(candidate)) continue;
    for (let attempt = 0; attempt < 2; attempt++) {
      try {
        return await connectWsOnce(candidate, CONNECT_TIMEOUT_MS);
      } catch (err) {
        lastError = err;
        if (attempt === 0) await sleep(CONNECT_RETRY_WAIT_MS);
      }
    }
  }
  throw lastError || cantReach();
}

// Sent when the socket is open, otherwise dropped without a trace.
export function sendSignal(msg) {
  const sock = S.ws;
  if (sock && sock.readyState === OPEN) sock.send(JSON.stringify(msg));
}

export function stopHostPing() {
  if (hostPingTimer) clearInterval(hostPingTimer);
  hostPingTimer = null;
}

export function startHostPing(sock) {
  stopHostPing();
  hostPingTimer = setInterval(() => {
    if (sock.readyState !== OPEN) return;
    try {
      sock.send(JSON.stringify({ type: 'ping', t: Date.now() }));
    } catch {
      // the close handler deals with a dead socket
    }
  }, PING_INTERVAL_MS);
}

// Hands each message on to listener.message. Each message starts its own
// handling at once; one that waits can be overtaken.
export function listenForMessages(sock, listener) {
  sock.addEventListener('message', (ev) => {
    let msg;
    try {
      msg = JSON.parse(ev.data);
    } catch {
      return;
    }
    if (!msg || typeof msg !== 'object') return;
    Promise.resolve()
      .then(() => listener.message(msg))
      .catch(() => {});
  });
}

export function wireHostSocket(sock, listener) {
  listenForMessages(sock, listener);
  sock.addEventListener('close', () => {
    if (sock !== S.ws) return;
    stopHostPing();
    if (S.ignoreHostSocketClose || !S.wantHostOnline || S.role === 'viewer') return;
    S.hosting = false;
    setHostUi('busy', 'Reconnecting…');
    setStatus('Reconnecting…', { spin: true });
    if (S.hostWasRegistered) {
      listener.lost();
      scheduleHostReconnect(listener);
    } else {
      setHostUi('error', CANT_REACH);
      setStatus(CANT_REACH, { error: true });
    }
  });
}

export function clearHostReconnectTimer() {
  if (hostReconnectTimer) clearTimeout(hostReconnectTimer);
  hostReconnectTimer = null;
}

export function reconnectDelay(attempt) {
  return Math.min(20000, 3000 * attempt);
}

export function scheduleHostReconnect(listener) {
  if (!S.wantHostOnline || !S.hostWasRegistered || S.role === 'viewer' || S.hostStartInFlight) return;
  clearHostReconnectTimer();
  S.hostReconnectAttempt += 1;
  const delay = reconnectDelay(S.hostReconnectAttempt);
  setStatus('Reconnecting…', { spin: true });
  setHostUi('busy', 'Reconnecting…');
  hostReconnectTimer = setTimeout(() => {
    hostReconnectTimer = null;
    if (!S.wantHostOnline || S.hostStartInFlight) return;
    listener.reconnect().catch(() => {
      setHostUi('error', CANT_REACH);
      setStatus(CANT_REACH, { error: true });
    });
  }, delay);
}

export function waitForRegisterOk(timeoutMs = REGISTER_TIMEOUT_MS) {
  return new Promise((resolve, reject) => {
    const finish = (fn, value) => {
      clearTimeout(timer);
      if (registerOkWaiter === waiter) registerOkWaiter = null;
      fn(value);
    };
    const waiter = {
      resolve: (value) => finish(resolve, value),
      reject: (err) => finish(reject, err),
    };
    const timer = setTimeout(() => finish(reject, cantReach()), timeoutMs);
    registerOkWaiter = waiter;
  });
}

export function handleRegisterOk() {
  S.hostWasRegistered = true;
  S.hostReconnectAttempt = 0;
  S.ignoreHostSocketClose = false;
  const waiter = registerOkWaiter;
  if (!S.ws || S.ws.readyState !== OPEN) {
    setHostUi('error', CANT_REACH);
    setStatus(CANT_REACH, { error: true });
    if (waiter) waiter.reject(cantReach());
    return;
  }
  setSpinner(false);
  setStatus('Ready');
  setHostUi('ready', 'Ready');
  if (waiter) waiter.resolve(true);
}

// A service error fails a pending registration with the service's text.
export function failRegistration(message) {
  const waiter = registerOkWaiter;
  if (waiter) waiter.reject(new Error(message || CANT_REACH));
}
