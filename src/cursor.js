// The cursor shape: the host polls its pointer's shape and sends it when it
// changes; the viewer shows it on its view.
import { $, countsAsHost } from './state.js';
import { invoke } from './bridge.js';
import { sendSignal } from './signaling.js';
import { sendOnControl } from './channels.js';

export const CURSOR_POLL_MS = 33;

let cursorPollTimer = null;
let lastCursorShape = 'default';

// The cursor names the host reports (the system's standard pointer shapes).
// Anything else from the peer, such as url(…), which would make the web view
// fetch an address, is shown as "default".
const CURSOR_SHAPES = new Set([
  'default', 'pointer', 'text', 'progress', 'crosshair', 'ew-resize', 'ns-resize', 'nwse-resize', 'nesw-resize', 'move',
  'not-allowed', 'help',
]);

export function cursorShape(shape) {
  return typeof shape === 'string' && CURSOR_SHAPES.has(shape) ? shape : 'default';
}

export function applyViewerCursor(shape) {
  const cursor = cursorShape(shape);
  lastCursorShape = cursor;
  for (const id of ['remote-view', 'view-stage']) {
    const el = $(id);
    if (el) el.style.cursor = cursor;
  }
}

export function stopCursorPolling() {
  if (cursorPollTimer) clearInterval(cursorPollTimer);
  cursorPollTimer = null;
}

export function startCursorPolling() {
  stopCursorPolling();
  if (!countsAsHost()) return;
  cursorPollTimer = setInterval(async () => {
    if (!countsAsHost()) return;
    try {
      const shape = await invoke('get_cursor_shape');
      if (!shape || shape === lastCursorShape) return;
      lastCursorShape = shape;
      const msg = { type: 'cursor_shape', shape };
      if (!sendOnControl(JSON.stringify(msg))) sendSignal(msg);
    } catch {
      // the next tick asks again
    }
  }, CURSOR_POLL_MS);
}
