// Input on the page: the viewer's capture of pointer, wheel and keys over the
// remote picture, the send path, and the host's entry that passes each event
// on once. The packet format lives in inputpacket.js.
import { S, $, countsAsHost } from './state.js';
import { invoke } from './bridge.js';
import { setStatus } from './status.js';
import { sendSignal } from './signaling.js';
import { buttonName, encodeInputPacket } from './inputpacket.js';

export const DUPLICATE_WINDOW_MS = 50;
// How far one path's copy of an event may trail the other's: the relayed copy
// goes through the signalling service and can trail the channel's by far more
// than 50 ms on a busy link, and now and then it overtakes it by a little.
export const RELAY_TRAIL_MS = 2000;
export const RELAY_LEAD_MS = DUPLICATE_WINDOW_MS;
export const HOST_INPUT_ACTIVE_MS = 280;
const MOVING_MS = 220;
const BOOST_MS = 140;
const WHEEL_STEP = 40;
const MAX_WHEEL_STEPS = 6;

// Monotonic milliseconds; tests replace it.
export const clock = { now: () => performance.now() };

// Page state of input that outlives a session.
export const inputState = {
  viewerButtonsDown: 0,
  pendingMove: null,
  moveFlushTimer: null,
  mouseMovingUntil: 0,
  inputBoostUntil: 0,
  hostInputUntil: 0,
  lastInjectStamp: null,
  lastInjectAt: 0,
  // Host: copies passed on whose twin on the other path has not come yet,
  // oldest first ({stamp, at}).
  awaitingRelay: [],
  awaitingChannel: [],
  // Host: keys and buttons passed on as down and not yet seen coming up.
  heldKeys: new Set(),
  heldButtons: new Set(),
};

export function mapKey(e) {
  return e.key === ' ' ? 'space' : e.key;
}

const clamp01 = (v) => Math.min(1, Math.max(0, v));

export function normPointer(e, canvas, scaleMode = S.scaleMode) {
  const r = canvas.getBoundingClientRect();
  const bw = canvas.width || 1;
  const bh = canvas.height || 1;
  if (!r.width || !r.height) return { x: 0.5, y: 0.5 };
  let dw;
  let dh;
  if (scaleMode === 'fill') {
    dw = r.width;
    dh = r.height;
  } else if (scaleMode === 'original') {
    dw = Math.min(bw, r.width);
    dh = Math.min(bh, r.height);
  } else {
    const s = Math.min(r.width / bw, r.height / bh);
    dw = bw * s;
    dh = bh * s;
  }
  const ox = (r.width - dw) / 2;
  const oy = (r.height - dh) / 2;
  return {
    x: clamp01((e.clientX - r.left - ox) / dw),
    y: clamp01((e.clientY - r.top - oy) / dh),
  };
}

// Wheel delta to whole steps: |d| / 40 rounded, 1…6, signed; 0 stays 0.
export function wheelSteps(delta) {
  if (!delta) return 0;
  const steps = Math.min(MAX_WHEEL_STEPS, Math.max(1, Math.round(Math.abs(delta) / WHEEL_STEP)));
  return delta < 0 ? -steps : steps;
}

// --- host entry ---

const fixed3 = (v) => (v === undefined || v === null ? '' : Number(v).toFixed(3));

export function injectStamp(event) {
  if (event.type === 'mouse_move') {
    const coord = (v) => (typeof v === 'number' ? v.toFixed(3) : 'undefined');
    return `m:${coord(event.x)}:${coord(event.y)}`;
  }
  return [
    event.type,
    event.button ?? '',
    event.key ?? '',
    fixed3(event.x),
    fixed3(event.y),
    event.dx ?? '',
    event.dy ?? '',
  ].join(':');
}

const numberOrZero = (v) => {
  const n = Number(v);
  return Number.isNaN(n) ? 0 : n;
};

// Takes the oldest copy of `stamp` younger than `maxAge` out of `queue`;
// true when there was one. Older copies are forgotten on the way.
function takeTwin(queue, stamp, now, maxAge) {
  while (queue.length > 0 && now - queue[0].at > maxAge) queue.shift();
  const i = queue.findIndex((c) => c.stamp === stamp);
  if (i < 0) return false;
  queue.splice(i, 1);
  return true;
}

function trackHeld(event) {
  const isKey = event.type === 'key_down' || event.type === 'key_up';
  if (!isKey && event.type !== 'mouse_down' && event.type !== 'mouse_up') return;
  const held = isKey ? inputState.heldKeys : inputState.heldButtons;
  const name = isKey ? String(event.key ?? '') : String(event.button ?? 'left').toLowerCase();
  if (event.type.endsWith('_down')) held.add(name);
  else held.delete(name);
}

// `path` names how the copy came: "relay" (relay_input over signalling),
// "channel" (the control channel's packet) or "media" (a JSON input message).
//
// The viewer sends a move by one path only, and every other event over the
// relay and, while its control channel is open, on the channel too. Each
// path keeps the viewer's order, so the copy still awaited from the other
// path is the oldest one there: a copy that finds its stamp there is the
// twin of an event already passed on and is dropped; any other copy is a new
// event. A relayed copy that comes while the control channel is not open
// has no twin coming. Moves are never twins; one that would put the pointer
// where the last event just put it changes nothing and is dropped.
export function injectHostInput(event, path = 'channel') {
  if (!event || !S.hostSession) return;
  const stamp = injectStamp(event);
  const now = clock.now();
  if (event.type === 'mouse_move') {
    if (stamp === inputState.lastInjectStamp && now - inputState.lastInjectAt < DUPLICATE_WINDOW_MS) return;
  } else if (path === 'relay') {
    if (takeTwin(inputState.awaitingRelay, stamp, now, RELAY_TRAIL_MS)) return;
    if (ctrlOpen()) inputState.awaitingChannel.push({ stamp, at: now });
  } else {
    if (takeTwin(inputState.awaitingChannel, stamp, now, RELAY_LEAD_MS)) return;
    inputState.awaitingRelay.push({ stamp, at: now });
  }
  inputState.lastInjectStamp = stamp;
  inputState.lastInjectAt = now;
  inputState.hostInputUntil = now + HOST_INPUT_ACTIVE_MS;
  const hasPoint = event.x !== undefined && event.x !== null && event.y !== undefined && event.y !== null;
  if (event.type === 'mouse_move' || hasPoint) {
    invoke('set_pointer', { x: numberOrZero(event.x), y: numberOrZero(event.y) }).catch(() => {});
  }
  if (event.type === 'mouse_move') return;
  trackHeld(event);
  invoke('inject_input', { event }).catch((err) => setStatus(err, { error: true }));
}

// The end of a viewer's session on the host: every key and button passed on
// as down and not seen coming up is released, and copies still awaited are
// forgotten.
export function releaseHostInput() {
  const ups = [
    ...[...inputState.heldKeys].map((key) => ({ type: 'key_up', key })),
    ...[...inputState.heldButtons].map((button) => ({ type: 'mouse_up', button })),
  ];
  inputState.heldKeys.clear();
  inputState.heldButtons.clear();
  inputState.awaitingRelay = [];
  inputState.awaitingChannel = [];
  inputState.lastInjectStamp = null;
  for (const event of ups) invoke('inject_input', { event }).catch(() => {});
}

// --- viewer send path ---

function ctrlOpen() {
  return Boolean(S.controlChannel) && S.controlChannel.readyState === 'open';
}

export function emitInput(event) {
  const now = clock.now();
  inputState.mouseMovingUntil = now + MOVING_MS;
  if (event.type !== 'mouse_move') inputState.inputBoostUntil = now + BOOST_MS;
  let sentOnChannel = false;
  if (ctrlOpen()) {
    try {
      const packet = encodeInputPacket(event);
      S.controlChannel.send(packet || JSON.stringify({ type: 'input', event }));
      sentOnChannel = true;
    } catch {
      // goes over signalling below
    }
  }
  if (event.type !== 'mouse_move' || !sentOnChannel) sendSignal({ type: 'relay_input', event });
}

export function cancelMoveFlush() {
  if (inputState.moveFlushTimer !== null) cancelAnimationFrame(inputState.moveFlushTimer);
  inputState.moveFlushTimer = null;
}

export function flushPendingMove() {
  const move = inputState.pendingMove;
  inputState.pendingMove = null;
  if (move) emitInput(move);
}

export function sendInput(event) {
  if (event.type === 'mouse_move') {
    if (ctrlOpen()) {
      cancelMoveFlush();
      inputState.pendingMove = null;
      emitInput(event);
      return;
    }
    inputState.pendingMove = event;
    if (inputState.moveFlushTimer === null) {
      inputState.moveFlushTimer = requestAnimationFrame(() => {
        inputState.moveFlushTimer = null;
        flushPendingMove();
      });
    }
    return;
  }
  cancelMoveFlush();
  flushPendingMove();
  emitInput(event);
}

export function sendCtrlAltDel() {
  if (S.role !== 'viewer') return;
  for (const [type, key] of [
    ['key_down', 'Control'],
    ['key_down', 'Alt'],
    ['key_down', 'Delete'],
    ['key_up', 'Delete'],
    ['key_up', 'Alt'],
    ['key_up', 'Control'],
  ]) {
    sendInput({ type, key });
  }
  setStatus('Sent Ctrl+Alt+Del');
}

const armed = () => S.role === 'viewer' && S.controlArmed;
const CLIPBOARD_KEYS = new Set(['v', 'V', 'c', 'C', 'x', 'X']);

// `sendClipboard` comes from the clipboard module (passed in to keep the
// modules free of import cycles).
export function bindViewerInput({ sendClipboard }) {
  const canvas = $('remote-view');
  const stage = $('view-stage') || canvas;
  if (!stage || !canvas) return;
  const point = (e) => normPointer(e, canvas);

  const releaseButton = (b, e) => {
    const bit = 1 << b;
    if (!armed() && !(inputState.viewerButtonsDown & bit)) return;
    inputState.viewerButtonsDown &= ~bit;
    sendInput({ type: 'mouse_up', button: buttonName(b), ...point(e) });
  };

  stage.addEventListener('pointermove', (e) => {
    if (armed()) sendInput({ type: 'mouse_move', ...point(e) });
  });
  stage.addEventListener('pointerdown', (e) => {
    if (!armed()) return;
    e.preventDefault();
    try {
      stage.setPointerCapture(e.pointerId);
    } catch {
      // capture is a convenience
    }
    canvas.focus();
    inputState.viewerButtonsDown |= 1 << e.button;
    sendInput({ type: 'mouse_down', button: buttonName(e.button), ...point(e) });
  });
  for (const name of ['pointerup', 'pointercancel']) {
    stage.addEventListener(name, (e) => {
      e.preventDefault();
      releaseButton(e.button, e);
    });
  }
  stage.addEventListener('lostpointercapture', (e) => {
    if (inputState.viewerButtonsDown === 0) return;
    for (const b of [0, 1, 2]) {
      if (inputState.viewerButtonsDown & (1 << b)) releaseButton(b, e);
    }
  });
  stage.addEventListener(
    'wheel',
    (e) => {
      if (!armed()) return;
      e.preventDefault();
      e.stopPropagation();
      const dx = wheelSteps(e.deltaX);
      const dy = wheelSteps(e.deltaY);
      if (dx !== 0 || dy !== 0) sendInput({ type: 'mouse_scroll', dx, dy });
    },
    { passive: false },
  );
  stage.addEventListener('contextmenu', (e) => e.preventDefault());

  // Key events leave in the order they came, even when a copy/paste key waits
  // for the clipboard read first.
  let keyQueue = Promise.resolve();
  const queueKey = (fn) => {
    keyQueue = keyQueue.then(fn).catch(() => {});
    return keyQueue;
  };
  window.addEventListener('keydown', (e) => {
    // F11 and Escape in fullscreen are taken by the session view first.
    if (e.key === 'F11' || (e.key === 'Escape' && S.isFullscreen)) return;
    if (!armed()) return;
    e.preventDefault();
    const key = mapKey(e);
    const readClipboard = (e.ctrlKey || e.metaKey) && CLIPBOARD_KEYS.has(e.key);
    queueKey(async () => {
      if (readClipboard) {
        try {
          sendClipboard(await invoke('get_clipboard_text'));
        } catch {
          // the key goes out all the same
        }
      }
      sendInput({ type: 'key_down', key });
    });
  });
  window.addEventListener('keyup', (e) => {
    if (!armed() || e.key === 'F11' || (e.key === 'Escape' && S.isFullscreen)) return;
    e.preventDefault();
    const key = mapKey(e);
    queueKey(() => sendInput({ type: 'key_up', key }));
  });
}
