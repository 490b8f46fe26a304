// What rides on the peer link besides frames and input: the one dispatcher of
// both channels' messages and their relayed twins, clipboard sync, the cursor shape, session control,
// the viewer's ask for JPEG, file transfer and the viewer toolbar's items for
// them. The role machine starts and stops these; bindSessionControls() binds
// the viewer's input and toolbar.
import { S, $, show, countsAsHost } from './state.js';
import { invoke } from './bridge.js';
import { setStatus, setSpinner } from './status.js';
import { sendSignal } from './signaling.js';
import { setFullscreen, refreshQualityButton, QUALITY_LABEL } from './screens.js';
import { drawFrame } from './video.js';
import { unpackBinaryFrame, relayFrameMessage } from './framepacket.js';
import { dcOpen, ctrlOpen } from './webrtc.js';
import { bindViewerInput, sendCtrlAltDel } from './input.js';
import { injectHostInput } from './hostinput.js';
import { createFileTransfer } from './filetransfer.js';
import { decodeInputPacket } from './inputpacket.js';

export const CLIPBOARD_POLL_MS = 450;
export const CURSOR_POLL_MS = 33;
export const QUALITY_CYCLE = ['low', 'medium', 'high'];
const FILE_CHUNK_GAP_MS = 10;

let clipboardTimer = null;
let cursorPollTimer = null;
let lastCursorShape = 'default';
const quietly = (promise) => promise.catch(() => {});

// True when the channel was open and took the text.
function trySend(isOpen, channel, text) {
  if (!isOpen) return false;
  try {
    channel.send(text);
    return true;
  } catch {
    return false;
  }
}

const sendOnMedia = (text) => trySend(dcOpen(), S.dataChannel, text);
const sendOnControl = (text) => trySend(ctrlOpen(), S.controlChannel, text);

export function sendChannelOrRelay(payload, relayType) {
  const sent = sendOnMedia(JSON.stringify(payload));
  if (!sent || S.useRelayFallback) {
    const { type: _type, ...rest } = payload;
    sendSignal({ type: relayType, ...rest });
  }
}

// --- clipboard ---

export function sendClipboard(text) {
  if (text === undefined || text === null || text === S.lastClipboardSent) return;
  S.lastClipboardSent = text;
  sendChannelOrRelay({ type: 'clipboard', text }, 'relay_clipboard');
}

export async function applyRemoteClipboard(text) {
  if (typeof text !== 'string' || text === S.lastClipboardApplied) return;
  S.lastClipboardApplied = text;
  S.lastClipboardSent = text;
  await quietly(invoke('set_clipboard_text', { text }));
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
      if (typeof text === 'string' && text !== S.lastClipboardSent && text !== S.lastClipboardApplied) sendClipboard(text);
    } catch {
      // an empty or unreadable clipboard sends nothing
    }
  }, CLIPBOARD_POLL_MS);
}

// --- cursor shape ---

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

// --- session control ---

export function sendSessionControl(action, extra = {}) {
  const msg = { type: 'session_control', action, ...extra };
  sendSignal(msg);
  // One channel copy at most: a send that throws is not tried again elsewhere.
  let channel = null;
  if (ctrlOpen()) channel = S.controlChannel;
  else if (dcOpen()) channel = S.dataChannel;
  trySend(channel !== null, channel, JSON.stringify(msg));
}

export async function handleSessionControl(msg) {
  if (!countsAsHost() || !S.hostSession) return;
  switch (msg.action) {
    case 'quality': {
      const level = msg.level === undefined || msg.level === null || msg.level === '' ? 'medium' : String(msg.level);
      try {
        const name = await invoke('set_capture_quality', { level });
        setStatus(`Quality set to ${name}`);
      } catch (err) {
        setStatus(err, { error: true });
      }
      return;
    }
    case 'keyframe':
      quietly(invoke('request_host_keyframe'));
      return;
    case 'restart':
      setStatus('Restart in 5 seconds…');
      try {
        await invoke('restart_host_pc');
        setStatus('Restart scheduled');
      } catch (err) {
        setStatus(err, { error: true });
      }
      return;
    default:
  }
}

// A frame that cannot be decoded: the host is asked for JPEG frames.
export function preferJpegCapture() {
  if (S.role === 'viewer') {
    sendSignal({ type: 'prefer_jpeg' });
    sendSessionControl('keyframe');
  } else if (S.role === 'host') {
    quietly(invoke('set_capture_jpeg_only', { enabled: true }));
    quietly(invoke('request_host_keyframe'));
  }
}

// --- file transfer ---

// Resolves once the media channel has handed every queued byte on and at
// least FILE_CHUNK_GAP_MS have passed since the last chunk (or it closed):
// the channel does not retransmit, and chunks sent back to back get lost.
let lastFileChunkAt = 0;
function waitForMediaRoom() {
  const dc = S.dataChannel;
  return new Promise((resolve) => {
    const check = () => {
      const idle = !dc || dc.readyState !== 'open' || dc.bufferedAmount === 0;
      if (idle && performance.now() - lastFileChunkAt >= FILE_CHUNK_GAP_MS) {
        lastFileChunkAt = performance.now();
        resolve();
      } else {
        setTimeout(check, 2);
      }
    };
    check();
  });
}

export const fileTx = createFileTransfer({
  send(msg) {
    if (!dcOpen()) {
      setStatus('File transfer unavailable', { error: true });
      return false;
    }
    S.dataChannel.send(JSON.stringify(msg));
    return true;
  },
  setStatus: (text) => setStatus(text),
  waitForRoom: waitForMediaRoom,
  // The viewer sends files to the host, never the other way.
  canReceive: () => countsAsHost() && S.hostSession,
});

// --- dispatch ---

function onFrame(frame) {
  if (!S.gotRemoteFrame) {
    S.gotRemoteFrame = true;
    show($('wait-screen'), false);
    setSpinner(false);
    setStatus('Connected — screen live');
    if (S.role === 'viewer') quietly(setFullscreen(true));
  }
  const w = Number(frame.width) || 0;
  const h = Number(frame.height) || 0;
  if (w && h && (w !== S.lastFrameSize.w || h !== S.lastFrameSize.h)) {
    S.lastFrameSize = { w, h };
    refreshQualityButton();
    if (S.role === 'viewer') setStatus(`Live ${w}×${h} · ${QUALITY_LABEL[S.qualityMode]}`);
  }
  const canvas = $('remote-view');
  if (!canvas) return;
  drawFrame(canvas.getContext('2d'), canvas, frame, preferJpegCapture);
}

// The one door for both channels' messages: a binary packet on the control
// channel is the viewer's input, everything else goes to handleMediaMessage.
export function handleChannelMessage(data, channel) {
  if (channel === 'control' && typeof data !== 'string') {
    const event = decodeInputPacket(data);
    if (event && countsAsHost()) {
      injectHostInput(event, 'channel');
      return;
    }
  }
  return handleMediaMessage(data);
}

// The other door of the same dispatcher: the service relays what the
// channels would carry when they cannot, under these names.
export async function handleRelayMessage(msg) {
  switch (msg.type) {
    case 'relay_input':
      if (countsAsHost() && msg.event) injectHostInput(msg.event, 'relay');
      return;
    case 'relay_clipboard':
      await handleMediaMessage({ type: 'clipboard', text: msg.text });
      return;
    case 'relay_frame':
      handleMediaMessage(relayFrameMessage(msg));
      return;
    case 'prefer_jpeg':
      if (countsAsHost()) quietly(invoke('set_capture_jpeg_only', { enabled: true }));
      return;
    case 'session_control':
      handleSessionControl(msg);
      return;
    case 'cursor_shape':
      if (S.role === 'viewer') applyViewerCursor(msg.shape || 'default');
      return;
    default:
  }
}

export async function handleMediaMessage(raw) {
  let msg;
  if (raw instanceof ArrayBuffer || ArrayBuffer.isView(raw)) {
    msg = unpackBinaryFrame(raw);
    if (!msg) return;
  } else if (typeof raw === 'string') {
    try {
      msg = JSON.parse(raw);
    } catch {
      return;
    }
  } else {
    msg = raw;
  }
  if (!msg || typeof msg !== 'object' || Array.isArray(msg)) return;
  if (fileTx.handleMessage(msg)) return;
  switch (msg.type) {
    case 'frame':
      onFrame(msg);
      return;
    case 'input':
      if (countsAsHost() && msg.event) injectHostInput(msg.event, 'media');
      return;
    case 'cursor_shape':
      if (S.role === 'viewer') applyViewerCursor(msg.shape);
      return;
    case 'clipboard':
      await applyRemoteClipboard(msg.text);
      return;
    case 'session_control':
      await handleSessionControl(msg);
      return;
    default:
  }
}

// --- toolbar items ---

function bindSessionToolbar() {
  $('btn-quality')?.addEventListener('click', () => {
    const i = QUALITY_CYCLE.indexOf(S.qualityMode);
    S.qualityMode = QUALITY_CYCLE[(i + 1) % QUALITY_CYCLE.length];
    refreshQualityButton();
    sendSessionControl('quality', { level: S.qualityMode });
    setStatus(`Quality: ${QUALITY_LABEL[S.qualityMode]}`);
  });
  $('btn-restart')?.addEventListener('click', () => {
    if (S.role !== 'viewer') {
      setStatus('Connect first', { error: true });
      return;
    }
    if (!window.confirm('Restart the remote PC in 5 seconds?')) return;
    sendSessionControl('restart');
    setStatus('Restart requested');
  });
  $('btn-clip')?.addEventListener('click', async () => {
    try {
      sendClipboard(await invoke('get_clipboard_text'));
      setStatus('Clipboard synced');
    } catch (err) {
      setStatus(err, { error: true });
    }
  });
  $('btn-cad')?.addEventListener('click', () => sendCtrlAltDel());
  const picker = $('file-input');
  $('btn-file')?.addEventListener('click', () => {
    if (!dcOpen()) {
      setStatus('Connect first', { error: true });
      return;
    }
    picker?.click();
  });
  picker?.addEventListener('change', () => {
    const file = picker.files && picker.files[0];
    picker.value = '';
    if (!file) return;
    fileTx.sendFile(file).catch((err) => setStatus(err, { error: true }));
  });
}

// Binds the viewer's input and toolbar.
export function bindSessionControls() {
  bindViewerInput({ sendClipboard });
  bindSessionToolbar();
}
