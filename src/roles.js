// The role machine: hosting, viewing, its own signalling messages and the two
// teardowns; the relayed twins of the channels' messages go to the dispatcher.
// It starts and stops the peer link and what rides on it; main.js binds its
// buttons.
import { SERVER_WS } from './settings.js';
import { S, CANT_REACH, countsAsHost, $, show } from './state.js';
import { invoke, listen } from './bridge.js';
import { setStatus, setSpinner, setHostUi } from './status.js';
import {
  connectWs,
  sendSignal,
  wireHostSocket,
  startHostPing,
  stopHostPing,
  waitForRegisterOk,
  clearHostReconnectTimer,
  listenForMessages,
  handleRegisterOk,
  failRegistration,
} from './signaling.js';
import { setupPeer, handlePeerSignal, watchForHdPath, clearHdWatch, closePeerLink, dcOpen } from './webrtc.js';
import { startClipboardSync, stopClipboardSync, forgetClipboard } from './clipboard.js';
import { startCursorPolling, stopCursorPolling, applyViewerCursor } from './cursor.js';
import { sendSessionControl } from './sessioncontrol.js';
import { handleChannelMessage, handleRelayMessage } from './dispatch.js';
import { listenForHostFrames } from './pump.js';
import { releaseHostInput } from './hostinput.js';
import { resetVideoDecoder } from './video.js';
import { rememberPeer } from './recent.js';
import { showSession, showHome, setFullscreen, isFullscreen, refreshQualityButton } from './screens.js';

const HOST_REGISTER_TIMEOUT_MS = 12000;
const WAIT_TEXT = 'Connecting to remote screen…';
const SITE_WINDOW_FAILED = 'Site window failed';
const quietly = (promise) => promise.catch(() => {});

let pendingConnect = null; // {id, password} of the viewer's connect under way
// start_host was asked for and no stop_host since: capture may run although
// `hosting` is not (or no longer) set.
let captureAsked = false;

// Each role change (host start, viewer start, teardown) begins a new role
// run; it and every viewer joining or leaving begin a new session run. A step
// that awaited goes on only while the run it began under is still current:
// what an overtaken step would still do belongs to a page that is gone.
let roleRun = 0;
let sessionRun = 0;

function newRoleRun() {
  roleRun += 1;
  sessionRun += 1;
  S.hostStartInFlight = false; // a running host start is overtaken
  return roleRun;
}

function newSessionRun() {
  sessionRun += 1;
  return sessionRun;
}

export function currentRoleRun() {
  return roleRun;
}

// What the signalling socket and the peer link hand back to this machine.
const socketListener = {
  message: (msg) => handleSignalMessage(msg),
  reconnect: () => startHost(),
  // The registered socket is gone: a host start still running cannot finish
  // on it, and the reconnect takes over.
  lost: () => {
    if (S.hostStartInFlight) newRoleRun();
  },
};
const peerListener = {
  linkUp: () => startClipboardSync(),
  linkLost: () => viewerCutOff(),
  message: (data, channel) => handleChannelMessage(data, channel),
};

export function showCredentials(session) {
  const id = $('session-id');
  const pw = $('session-password');
  if (id) id.textContent = session && session.id != null ? String(session.id) : '';
  if (pw) pw.textContent = session && session.password != null ? String(session.password) : '';
}

function closeSocket(sock) {
  try {
    sock.close();
  } catch {
    // nothing to do for a socket that will not close
  }
}

// A viewer's messages are acted on from viewer_joined to the session's end;
// what it left pressed on this PC is released then. Whatever ends the session
// closes a site window opened for it, so capture and input return to the
// screen before any later viewer is admitted: answers that closing, or null
// when no site window was opened.
function endHostSession() {
  const siteWindow = S.siteRestricted;
  S.hostSession = false;
  S.siteRestricted = false;
  stopWatchingSiteWindow();
  releaseHostInput();
  return siteWindow ? quietly(invoke('clear_restricted_site')) : null;
}

function stopSessionMedia() {
  const siteClosed = endHostSession();
  stopClipboardSync();
  stopCursorPolling();
  clearHdWatch();
  S.iceRetryUsed = false;
  resetVideoDecoder();
  return siteClosed;
}

function forgetPeerState() {
  pendingConnect = null;
  S.useRelayFallback = false;
  S.pendingSignal = [];
}

// Tears down the peer part and keeps the socket.
export async function resetMediaSession() {
  const siteClosed = stopSessionMedia();
  S.controlArmed = false;
  S.gotRemoteFrame = false;
  closePeerLink();
  forgetPeerState();
  await siteClosed;
}

// Resolves with the teardown's role run; a caller whose run is no longer the
// current one has been overtaken.
export async function cleanupSession(resetUi = true) {
  const run = newRoleRun();
  const siteClosed = stopSessionMedia();
  S.controlArmed = false;
  S.gotRemoteFrame = false;
  S.lastFrameSize = { w: 0, h: 0 };
  applyViewerCursor('default');
  refreshQualityButton();
  const wait = $('wait-screen');
  if (wait) {
    wait.textContent = WAIT_TEXT;
    show(wait, true);
  }
  forgetClipboard();
  if (isFullscreen()) await quietly(setFullscreen(false));
  if (run !== roleRun) return run;
  await (siteClosed ?? quietly(invoke('clear_restricted_site')));
  if (run !== roleRun) return run;
  if (S.hosting || captureAsked) {
    await quietly(invoke('stop_host'));
    if (run !== roleRun) return run;
    S.hosting = false;
    captureAsked = false;
  }
  closePeerLink();
  stopHostPing();
  if (S.ws) {
    const sock = S.ws;
    S.ws = null;
    closeSocket(sock);
  }
  S.role = null;
  forgetPeerState();
  if (resetUi) {
    showHome();
    setStatus('Getting ready…', { spin: true });
    setHostUi('clear');
    S.wantHostOnline = true;
    startHost().catch((err) => {
      setStatus(err, { error: true });
      setHostUi('error', CANT_REACH);
    });
  }
  return run;
}

// Resolves true once hosting, false when this start did nothing or a later
// role run overtook it.
export async function startHost() {
  if (S.hostStartInFlight) return false;
  const run = newRoleRun();
  const overtaken = () => run !== roleRun;
  S.hostStartInFlight = true;
  clearHostReconnectTimer();
  S.wantHostOnline = true;
  S.ignoreHostSocketClose = true;
  try {
    await resetMediaSession();
    if (overtaken()) return false;
    if (S.ws && S.ws.readyState === 1) {
      const old = S.ws;
      S.ws = null;
      closeSocket(old);
    }
    stopHostPing();
    S.role = 'host';
    const session = await invoke('set_signaling_url', { url: SERVER_WS });
    if (overtaken()) return false;
    S.session = session;
    showCredentials(S.session);
    setStatus('Connecting…', { spin: true });
    setHostUi('busy', 'Connecting…');
    let sock;
    try {
      sock = await connectWs(SERVER_WS);
    } catch (err) {
      if (overtaken()) return false;
      setSpinner(false);
      setHostUi('error', CANT_REACH);
      setStatus(CANT_REACH, { error: true });
      throw err;
    }
    if (overtaken()) {
      closeSocket(sock);
      return false;
    }
    S.ws = sock;
    wireHostSocket(S.ws, socketListener);
    startHostPing(S.ws);
    const registered = waitForRegisterOk(HOST_REGISTER_TIMEOUT_MS);
    sendSignal({
      type: 'register_host',
      id: S.session && S.session.id,
      password: S.session && S.session.password,
      device_id: S.deviceInfo ? S.deviceInfo.device_id : undefined,
    });
    await registered;
    if (overtaken()) return false;
    captureAsked = true;
    await invoke('start_host');
    if (overtaken()) return false;
    S.hosting = true;
    S.hostReconnectAttempt = 0;
    S.ignoreHostSocketClose = false;
    await listenForHostFrames();
    return !overtaken();
  } catch (err) {
    if (overtaken()) return false; // what the page does now is a later run's to show
    S.ignoreHostSocketClose = false;
    S.hosting = false;
    setHostUi('error', CANT_REACH);
    setStatus(CANT_REACH, { error: true });
    throw err;
  } finally {
    if (!overtaken()) S.hostStartInFlight = false;
  }
}

const VIEWER_ID = /^[0-9]{9}$/;

export async function startViewer() {
  clearHostReconnectTimer();
  S.wantHostOnline = false;
  S.hostWasRegistered = false;
  S.ignoreHostSocketClose = true;
  const run = await cleanupSession(false);
  const overtaken = () => run !== roleRun;
  if (overtaken()) return;
  S.ignoreHostSocketClose = false;
  // This PC is no longer reachable: the pill must not keep saying "Ready".
  setHostUi('idle', 'Not hosting');
  S.role = 'viewer';
  try {
    await invoke('set_signaling_url', { url: SERVER_WS });
  } catch (err) {
    if (overtaken()) return;
    throw err;
  }
  if (overtaken()) return;
  const id = ($('remote-id')?.value ?? '').trim();
  const password = ($('remote-password')?.value ?? '').trim();
  if (!VIEWER_ID.test(id) || password === '') {
    setStatus('Enter ID and password', { error: true });
    return;
  }
  pendingConnect = { id, password };
  setStatus('Connecting…', { spin: true });
  let sock;
  try {
    sock = await connectWs(SERVER_WS);
  } catch (err) {
    if (overtaken()) return;
    throw err;
  }
  if (overtaken()) {
    closeSocket(sock);
    return;
  }
  S.ws = sock;
  listenForMessages(S.ws, socketListener);
  sock.addEventListener('close', () => {
    if (sock !== S.ws) return;
    if (!viewerWaiting()) {
      viewerCutOff();
      return;
    }
    // The connect can no longer be answered: as when no socket opened.
    pendingConnect = null;
    setStatus(CANT_REACH, { error: true });
  });
  sendSignal({
    type: 'connect',
    targetId: id,
    password,
    device_id: S.deviceInfo ? S.deviceInfo.device_id : undefined,
  });
}

// Splits the service's site fields into one list: newline and comma separate,
// the first spelling of a site wins, repeats in any letter case are dropped.
export function normalizeAllowedSites(sites, single) {
  const items = [...(Array.isArray(sites) ? sites : []), single].filter(
    (item) => item !== undefined && item !== null && item !== '' && item !== false && item !== 0,
  );
  const seen = new Set();
  const out = [];
  for (const item of items) {
    for (const part of String(item).split(/[\n,]+/)) {
      const site = part.trim();
      if (site === '') continue;
      const key = site.toLowerCase();
      if (seen.has(key)) continue;
      seen.add(key);
      out.push(site);
    }
  }
  return out;
}

// Whether the service limited the viewer to sites: a field it sent, whatever
// it holds (null counts as not sent).
export function restrictionSent(msg) {
  return [msg.allowed_sites, msg.allowed_site].some((field) => field !== undefined && field !== null);
}

// The service limited this viewer to sites that cannot be shown: rather than
// the whole screen, the viewer gets nothing. Leaving the service ends its
// session (it tells the viewer the host left); hosting then starts afresh.
async function refuseRestrictedViewer() {
  if (await leaveAndHostAgain()) setStatus(SITE_WINDOW_FAILED, { error: true });
}

// True once hosting has started afresh, false when overtaken; the host start
// shows its own failure.
async function leaveAndHostAgain() {
  S.ignoreHostSocketClose = true;
  const run = await cleanupSession(false);
  if (run !== roleRun) return false;
  S.ignoreHostSocketClose = false;
  try {
    return await startHost();
  } catch {
    return false;
  }
}

// A restricted viewer's site window must stay open and shown: once the
// capture turns have found it gone or minimised for a second on end (the
// viewer or this PC's user closed or minimised it), the session ends as one
// whose window could not open, and this PC is Ready again. A shorter gap (a
// window still being shown) ends nothing.
const SITE_GONE_MS = 1000;
const SITE_ERRORS_APART_MS = 250;
let siteWatch = null;

async function watchSiteWindow() {
  const watch = { unlisten: null, since: 0, last: -Infinity };
  siteWatch = watch;
  const unlisten = await listen('capture-error', ({ payload }) => {
    if (siteWatch !== watch || !/^restricted window not (found|viewable)/.test(String(payload))) return;
    const now = Date.now();
    if (now - watch.last > SITE_ERRORS_APART_MS) watch.since = now;
    watch.last = now;
    if (now - watch.since < SITE_GONE_MS) return;
    stopWatchingSiteWindow();
    leaveAndHostAgain().catch(() => {});
  }).catch(() => null);
  if (siteWatch === watch) watch.unlisten = unlisten;
  else if (unlisten) unlisten();
}

function stopWatchingSiteWindow() {
  const watch = siteWatch;
  siteWatch = null;
  if (watch && watch.unlisten) watch.unlisten();
}

async function onViewerJoined(msg) {
  const join = newSessionRun();
  const gone = () => join !== sessionRun;
  // A site window opened for the viewer before is not this one's.
  endHostSession();
  showHome();
  setSpinner(false);
  setStatus('Connected');
  setHostUi('shared', 'Connected — this PC is shared');
  const sites = normalizeAllowedSites(msg.allowed_sites, msg.allowed_site);
  // No frame goes out (not even one relayed by the previous session's state)
  // until any restriction is in place.
  S.useRelayFallback = false;
  S.relayJpegArmed = false;
  quietly(invoke('set_capture_quality', { level: 'low' }));
  quietly(invoke('set_capture_jpeg_only', { enabled: false }));
  if (restrictionSent(msg)) {
    S.siteRestricted = true;
    try {
      // A field that names no usable site limits the viewer to nothing.
      if (sites.length === 0) throw new Error('allowed_sites required');
      await invoke('open_restricted_site', { allowedSites: sites, allowedSite: sites[0] });
    } catch {
      if (!gone()) await refuseRestrictedViewer();
      return;
    }
    if (gone()) return;
    await watchSiteWindow();
    if (gone()) return;
  }
  // From here the viewer's input, files and session control count; a
  // restricted viewer's only once its site window is in place.
  S.hostSession = true;
  S.useRelayFallback = true;
  quietly(invoke('get_screen_size'));
  S.iceRetryUsed = false;
  await setupPeer(true, peerListener);
  if (gone()) return;
  startClipboardSync();
  startCursorPolling();
  watchForHdPath(true);
}

async function onConnectOk(msg) {
  const session = sessionRun;
  setStatus('Connecting to screen…', { spin: true });
  S.gotRemoteFrame = false;
  const wait = $('wait-screen');
  if (wait) {
    wait.textContent = WAIT_TEXT;
    show(wait, true);
  }
  const hasTarget = msg.targetId !== undefined && msg.targetId !== null && msg.targetId !== '';
  const target = hasTarget ? String(msg.targetId) : null;
  const pending = pendingConnect;
  showSession(`Connected to ${target ?? (pending ? pending.id : '')}`, { asViewer: true });
  const hint = $('control-hint');
  if (hint) hint.textContent = 'Mouse + keyboard active · top toolbar for fullscreen';
  if (pending && (target === null || target === pending.id)) {
    rememberPeer({ id: pending.id, password: pending.password, label: target ?? pending.id });
  }
  S.useRelayFallback = true;
  S.controlArmed = true;
  S.qualityMode = 'low';
  refreshQualityButton();
  sendSessionControl('quality', { level: 'low' });
  applyViewerCursor('default');
  S.iceRetryUsed = false;
  await setupPeer(false, peerListener);
  if (session !== sessionRun) return;
  $('remote-view')?.focus();
  startClipboardSync();
  watchForHdPath(false);
}

// A viewer whose connect is under way: neither connect_ok nor a refusal came.
const viewerWaiting = () => S.role === 'viewer' && !S.controlArmed && pendingConnect !== null;

// A viewer in session whose signalling socket and media channel are both
// gone has no path left to its host (the host closes its side of the link
// when the service tells it the viewer left): the session is over, as at
// peer_left.
function viewerCutOff() {
  const socketOpen = Boolean(S.ws) && S.ws.readyState === 1;
  if (S.role !== 'viewer' || !S.controlArmed || socketOpen || dcOpen()) return false;
  onPeerLeft();
  return true;
}

function onPeerLeft() {
  newSessionRun();
  endHostSession();
  stopClipboardSync();
  stopCursorPolling();
  if (countsAsHost()) {
    // The link of the viewer who left would otherwise fail later and turn
    // an idle host to the backup stream; its channel closing before this
    // message has already turned capture to JPEG only.
    clearHdWatch();
    closePeerLink();
    S.useRelayFallback = false;
    quietly(invoke('set_capture_jpeg_only', { enabled: false }));
    quietly(invoke('set_host_cursor_hidden', { hidden: false }));
    setStatus('Ready');
    setHostUi('ready', 'Ready');
  } else {
    // Nothing more comes over the link; its later events must not say
    // otherwise.
    clearHdWatch();
    closePeerLink();
    setStatus('Disconnected');
  }
}

export async function handleSignalMessage(msg) {
  switch (msg.type) {
    case 'register_ok':
      handleRegisterOk();
      return;
    case 'pong':
      return;
    case 'viewer_joined':
      await onViewerJoined(msg);
      return;
    case 'force_disconnect':
      setStatus('Disconnected');
      await cleanupSession(true);
      return;
    case 'connect_ok':
      await onConnectOk(msg);
      return;
    case 'offer':
    case 'answer':
    case 'ice':
      if (!S.pc) S.pendingSignal.push(msg);
      else await handlePeerSignal(msg);
      return;
    case 'peer_left':
      onPeerLeft();
      return;
    case 'error':
      if (viewerWaiting()) pendingConnect = null; // refused: the connect is over
      setStatus(msg.message, { error: true });
      failRegistration(msg.message);
      return;
    default:
      // what the channels would carry, relayed by the service
      await handleRelayMessage(msg);
  }
}

// Buttons of the role machine.

export function retryHosting() {
  S.hostReconnectAttempt = 0;
  setHostUi('busy', 'Connecting…');
  return startHost().catch((err) => {
    setStatus(err, { error: true });
    setHostUi('error', CANT_REACH);
  });
}

export function connectClicked() {
  return startViewer().catch((err) => setStatus(err, { error: true }));
}

export async function regenerateClicked() {
  try {
    const session = await invoke('regenerate_session');
    S.session = session;
    showCredentials(session);
    setStatus('New password ready');
  } catch {
    // the old credentials stay on screen
  }
}

export function disconnectClicked() {
  return cleanupSession(true);
}
