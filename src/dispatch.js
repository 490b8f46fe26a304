// The one dispatcher of what rides on the peer link, whichever way it came:
// both channels' messages and their twins relayed by the signalling service.
// The first frame drawn ends the viewer's wait.
import { S, $, show, countsAsHost } from './state.js';
import { invoke } from './bridge.js';
import { setStatus, setSpinner } from './status.js';
import { setFullscreen, refreshQualityButton, QUALITY_LABEL } from './screens.js';
import { drawFrame } from './video.js';
import { unpackBinaryFrame, relayFrameMessage } from './framepacket.js';
import { decodeInputPacket } from './inputpacket.js';
import { injectHostInput } from './hostinput.js';
import { applyRemoteClipboard } from './clipboard.js';
import { applyViewerCursor } from './cursor.js';
import { handleSessionControl, preferJpegCapture } from './sessioncontrol.js';
import { fileTx } from './files.js';

const quietly = (promise) => promise.catch(() => {});
// A peer's clipboard counts only within a session, whichever way it came: a
// host's from viewer_joined on (a restricted viewer's never) until the
// session starts ending, a viewer's from connect_ok on.
const inSession = () => S.hostSession || (S.role === 'viewer' && S.controlArmed);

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
      if (countsAsHost() && S.hostSession) quietly(invoke('set_capture_jpeg_only', { enabled: true }));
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
      if (inSession()) await applyRemoteClipboard(msg.text);
      return;
    case 'session_control':
      await handleSessionControl(msg);
      return;
    default:
  }
}
