// The host's frame pump: on each frame announcement from the native side, take
// the newest frame and send it on the media channel, dropping rather than
// queueing when the channel is backed up, or relay JPEG frames over signalling
// while the direct path is down.
import { S, clock } from './state.js';
import { invoke, listen } from './bridge.js';
import { sendSignal } from './signaling.js';
import { packBinaryFrame, bytesToBase64 } from './framepacket.js';
import { dcOpen, maxMessageSize } from './webrtc.js';
import { hostInputState } from './hostinput.js';

export const DC_BUFFER_LIMIT = 750000;
export const DC_BUFFER_WHILE_MOUSE = 220000;
export const DC_DELTA_LIMIT_WHILE_MOUSE = 80000;
export const DC_MIN_GAP_WHILE_MOUSE_MS = 33;
export const RELAY_FRAME_MIN_MS = 100;
export const RELAY_FRAME_MOVE_MS = 55;

export const pumpState = {
  framePullBusy: false,
  lastDcFrameAt: 0,
  lastRelayFrameAt: 0,
};

const quietly = (promise) => promise.catch(() => {});

function frameBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (Array.isArray(data)) return Uint8Array.from(data);
  return null;
}

// The page's frame object built from a take_host_frame answer.
export function hostFrameObject(raw) {
  const bytes = frameBytes(raw.data);
  return {
    type: 'frame',
    width: raw.width,
    height: raw.height,
    codec: raw.codec || 'jpeg',
    keyframe: Boolean(raw.keyframe),
    data: bytes,
    data_bytes: bytes,
    data_base64: raw.data_base64 || '',
    jpeg_base64: raw.jpeg_base64 || '',
  };
}

// True when the frame went out on the media channel or was dropped there on
// purpose; false when it did not go on the channel.
function sendOnChannel(frame) {
  const now = clock.now();
  const receivingInput = now < hostInputState.hostInputUntil;
  const buffered = S.dataChannel.bufferedAmount;
  const limit = receivingInput ? DC_BUFFER_WHILE_MOUSE : DC_BUFFER_LIMIT;
  if (buffered > limit) {
    if (!frame.keyframe) quietly(invoke('request_host_keyframe'));
    return true;
  }
  if (receivingInput) {
    if (!frame.keyframe && buffered > DC_DELTA_LIMIT_WHILE_MOUSE) return true;
    if (now - pumpState.lastDcFrameAt < DC_MIN_GAP_WHILE_MOUSE_MS) return true;
    pumpState.lastDcFrameAt = now;
  }
  try {
    const packet = packBinaryFrame(frame);
    // A message above the channel's limit would close the whole channel.
    if (!packet || packet.byteLength > maxMessageSize()) return false;
    S.dataChannel.send(packet);
    return true;
  } catch {
    return false;
  }
}

export function sendFrame(raw) {
  const frame = hostFrameObject(raw);
  if (dcOpen() && sendOnChannel(frame)) return;
  if (frame.codec !== 'jpeg') {
    if (!S.relayJpegArmed) {
      S.relayJpegArmed = true;
      quietly(invoke('set_capture_jpeg_only', { enabled: true }));
      quietly(invoke('request_host_keyframe'));
    }
    return;
  }
  if (!S.useRelayFallback || !frame.data || frame.data.length === 0) return;
  const now = clock.now();
  if (now - pumpState.lastRelayFrameAt < RELAY_FRAME_MIN_MS) return;
  pumpState.lastRelayFrameAt = now;
  let b64;
  try {
    b64 = bytesToBase64(frame.data);
  } catch {
    return;
  }
  sendSignal({
    type: 'relay_frame',
    width: frame.width,
    height: frame.height,
    codec: 'jpeg',
    keyframe: true,
    data_base64: b64,
    jpeg_base64: b64,
  });
}

function viewerPathOpen() {
  return Boolean(S.pc) || dcOpen() || S.useRelayFallback;
}

export async function pullAndSendHostFrame() {
  if (pumpState.framePullBusy || S.role !== 'host') return;
  // Hosting with no viewer: the frame could go nowhere, and fetching every
  // one (its bytes come as JSON) was most of an idle host's work.
  if (!viewerPathOpen()) return;
  pumpState.framePullBusy = true;
  try {
    const frame = await invoke('take_host_frame');
    // The viewer may have left while the frame was on its way: sending it
    // then would find no channel and turn the idle host to JPEG.
    if (frame && viewerPathOpen()) sendFrame(frame);
  } catch {
    // the next announcement tries again
  } finally {
    pumpState.framePullBusy = false;
  }
}

// Listens for the native side's frame announcements from the first hosting on,
// for the page's life.
let frameUnlisten = null;
export async function listenForHostFrames() {
  if (!frameUnlisten) frameUnlisten = await listen('host-frame-ready', () => pullAndSendHostFrame());
}
