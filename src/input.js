// The viewer's input: the capture of pointer, wheel and keys over the remote
// picture and the send path. The packet format lives in inputpacket.js, the
// host's entry in hostinput.js.
import { S, $, clock } from './state.js';
import { invoke } from './bridge.js';
import { setStatus } from './status.js';
import { sendSignal } from './signaling.js';
import { ctrlOpen } from './webrtc.js';
import { buttonName, encodeInputPacket } from './inputpacket.js';
import { isFullscreen, scaleMode as viewScale } from './screens.js';

const MOVING_MS = 220;
const BOOST_MS = 140;
const WHEEL_STEP = 40;
const MAX_WHEEL_STEPS = 6;

// The viewer's input state that outlives a session.
export const inputState = {
  viewerButtonsDown: 0,
  pendingMove: null,
  moveFlushTimer: null,
  mouseMovingUntil: 0,
  inputBoostUntil: 0,
};

export function mapKey(e) {
  return e.key === ' ' ? 'space' : e.key;
}

const clamp01 = (v) => Math.min(1, Math.max(0, v));

export function normPointer(e, canvas, scaleMode = viewScale()) {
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

// --- send path ---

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
    if (e.key === 'F11' || (e.key === 'Escape' && isFullscreen())) return;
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
    if (!armed() || e.key === 'F11' || (e.key === 'Escape' && isFullscreen())) return;
    e.preventDefault();
    const key = mapKey(e);
    queueKey(() => sendInput({ type: 'key_up', key }));
  });
}
