// Seams to the peer link and everything that rides on it (frames, input,
// clipboard sync, cursor shape, session control, file transfer). The role
// machine calls these at fixed moments; the modules of the peer link replace
// them with installMediaHooks() when main.js imports them, before boot().
// The defaults keep a page without a peer link working over signalling alone.
import { S, $ } from './state.js';
import { sendSignal } from './signaling.js';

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

export const media = {
  // Builds the peer connection and its channels; the host also sends its offer.
  async setupPeer(_asHost) {},
  // An offer, answer or ice message while a peer connection exists.
  async handlePeerSignal(_msg) {},
  watchForHdPath(_asHost) {},
  clearHdWatch() {},
  resetVideoDecoder() {},
  startClipboardSync() {},
  stopClipboardSync() {},
  startCursorPolling() {},
  stopCursorPolling() {},
  applyViewerCursor(shape) {
    const cursor = cursorShape(shape);
    for (const id of ['remote-view', 'view-stage']) {
      const el = $(id);
      if (el) el.style.cursor = cursor;
    }
  },
  // The host's input path for one relayed InputEvent.
  onHostInput(_event, _path) {},
  // Releases what the viewer left pressed on the host.
  releaseHostInput() {},
  // Messages of the data channels and their signalling twins
  // (relay_clipboard arrives here as {type: "clipboard", text}).
  async handleMediaMessage(_msg) {},
  // A relay_frame message as it came.
  onRelayFrame(_msg) {},
  onSessionControl(_msg) {},
  // One host-frame-ready event from the native side.
  onHostFrameReady(_payload) {},
  sendSessionControl(action, extra = {}) {
    sendSignal({ type: 'session_control', action, ...extra });
  },
};

export function installMediaHooks(impl) {
  Object.assign(media, impl);
}

// Closes the peer connection and both channels, control first, forgetting each.
export function closePeerLink() {
  for (const key of ['controlChannel', 'dataChannel', 'pc']) {
    const obj = S[key];
    S[key] = null;
    if (obj) {
      try {
        obj.close();
      } catch {
        // already closed
      }
    }
  }
}
