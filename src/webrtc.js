// The peer link: one RTCPeerConnection with a lossy media channel and an
// ordered control channel, the offer/answer/ice exchange with its queue for
// early messages, the HD-path watch with one rebuild, and the relay state.
// It only carries data: what rides on the link is handed up to the listener
// given to setupPeer(): { linkUp() } when the media channel opens or the
// connection comes up, { linkLost() } when the media channel closes or the
// connection fails (true when the session is over and there is no backup
// stream to go to), and { message(data, channel) } for each message of the
// "media" or the "control" channel.
import { ICE_SERVERS } from './settings.js';
import { S, countsAsHost } from './state.js';
import { invoke } from './bridge.js';
import { setStatus } from './status.js';
import { sendSignal } from './signaling.js';

export { ICE_SERVERS };

export const MEDIA_LABEL = 'quorvel';
export const CONTROL_LABEL = 'quorvel-ctrl';
export const HD_WATCH_MS = 2800;
const MEDIA_LOW_WATER = 128 * 1024;
const BACKUP_TEXT = 'Backup stream (slow)';

let hdWatchTimer = null;
// The listener of the current link; a rebuild keeps it.
let listener = { linkUp() {}, linkLost: () => false, message() {} };
const quietly = (promise) => promise.catch(() => {});

export function createPeerConnection() {
  return new RTCPeerConnection({
    iceServers: ICE_SERVERS,
    iceTransportPolicy: 'all',
    iceCandidatePoolSize: 4,
    bundlePolicy: 'max-bundle',
  });
}

export function dcOpen() {
  return Boolean(S.dataChannel) && S.dataChannel.readyState === 'open';
}

export function ctrlOpen() {
  return Boolean(S.controlChannel) && S.controlChannel.readyState === 'open';
}

export function clearHdWatch() {
  if (hdWatchTimer) clearTimeout(hdWatchTimer);
  hdWatchTimer = null;
}

export function markHdReady() {
  clearHdWatch();
  S.useRelayFallback = false;
  S.relayJpegArmed = false;
  setStatus('HD ready');
  if (countsAsHost()) {
    quietly(invoke('set_capture_jpeg_only', { enabled: false }));
    quietly(invoke('set_capture_quality', { level: S.qualityMode || 'low' }));
  }
}

export function markBackupStream(reason = BACKUP_TEXT) {
  S.useRelayFallback = true;
  setStatus(reason);
  if (countsAsHost()) quietly(invoke('set_capture_jpeg_only', { enabled: true }));
}

function linkLost() {
  if (!listener.linkLost()) markBackupStream(BACKUP_TEXT);
}

export function wireDataChannel(channel) {
  channel.binaryType = 'arraybuffer';
  channel.addEventListener('open', () => {
    markHdReady();
    listener.linkUp();
  });
  channel.addEventListener('close', () => {
    if (channel === S.dataChannel) linkLost();
  });
  channel.addEventListener('error', () => {
    if (channel === S.dataChannel) S.useRelayFallback = true;
  });
  channel.addEventListener('message', (ev) => listener.message(ev.data, 'media'));
}

export function wireControlChannel(channel) {
  channel.binaryType = 'arraybuffer';
  channel.addEventListener('message', (ev) => listener.message(ev.data, 'control'));
  channel.addEventListener('close', () => {
    if (channel === S.controlChannel) S.controlChannel = null;
  });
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

export async function setupPeer(asHost, peerListener = listener) {
  listener = peerListener;
  // A connection left from an earlier session would hold its sockets and
  // threads for the page's life.
  closePeerLink();
  const pc = createPeerConnection();
  S.pc = pc;
  S.useRelayFallback = true;
  pc.addEventListener('icecandidate', (ev) => {
    if (ev.candidate) sendSignal({ type: 'ice', candidate: ev.candidate.toJSON() });
  });
  pc.addEventListener('connectionstatechange', () => {
    if (pc !== S.pc) return;
    const state = pc.connectionState;
    if (state === 'failed' || state === 'disconnected') {
      linkLost();
    } else if (state === 'connected') {
      if (dcOpen()) markHdReady();
      else setStatus('Connected — waiting HD…', { spin: true });
      listener.linkUp();
    }
  });
  if (asHost) {
    const dc = pc.createDataChannel(MEDIA_LABEL, { ordered: false, maxRetransmits: 0 });
    try {
      dc.bufferedAmountLowThreshold = MEDIA_LOW_WATER;
    } catch {
      // a channel without the setting still works
    }
    S.dataChannel = dc;
    wireDataChannel(dc);
    const ctrl = pc.createDataChannel(CONTROL_LABEL, { ordered: true, maxRetransmits: 30 });
    S.controlChannel = ctrl;
    wireControlChannel(ctrl);
    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    sendSignal({ type: 'offer', sdp: { type: offer.type, sdp: offer.sdp } });
  } else {
    pc.addEventListener('datachannel', (ev) => {
      if (pc !== S.pc) return;
      const channel = ev.channel;
      if (channel.label === CONTROL_LABEL) {
        S.controlChannel = channel;
        wireControlChannel(channel);
      } else {
        S.dataChannel = channel;
        wireDataChannel(channel);
      }
    });
  }
  await flushPendingSignal();
}

// A side's one rebuild: a new connection and channels, watched anew.
async function rebuildPeer(asHost) {
  S.iceRetryUsed = true;
  setStatus('Reconnecting HD…', { spin: true });
  closePeerLink();
  await setupPeer(asHost);
  watchForHdPath(asHost);
}

// An offer, answer or ice message for the current peer connection.
export async function handlePeerSignal(msg) {
  let pc = S.pc;
  if (!pc) {
    S.pendingSignal.push(msg);
    return;
  }
  if (msg.type === 'offer') {
    // A second offer on the viewer's connection means the host rebuilt its
    // own (its watch ran out first). Answered on this connection, the
    // viewer's own rebuild would soon throw the answer away and leave both
    // sides on the backup stream: the viewer rebuilds now and answers there.
    if (pc.remoteDescription && S.role === 'viewer') {
      await rebuildPeer(false);
      pc = S.pc;
    }
    await pc.setRemoteDescription(msg.sdp);
    const answer = await pc.createAnswer();
    await pc.setLocalDescription(answer);
    sendSignal({ type: 'answer', sdp: { type: answer.type, sdp: answer.sdp } });
  } else if (msg.type === 'answer') {
    await pc.setRemoteDescription(msg.sdp);
  } else if (msg.type === 'ice' && msg.candidate) {
    try {
      await pc.addIceCandidate(msg.candidate);
    } catch {
      // a candidate the connection refuses is dropped
    }
  }
}

export async function flushPendingSignal() {
  const queued = S.pendingSignal;
  S.pendingSignal = [];
  for (const msg of queued) {
    try {
      await handlePeerSignal(msg);
    } catch {
      // a refused message ends its own handling only
    }
  }
}

export function watchForHdPath(asHost) {
  clearHdWatch();
  hdWatchTimer = setTimeout(async () => {
    hdWatchTimer = null;
    if (dcOpen()) {
      markHdReady();
      return;
    }
    if (!S.iceRetryUsed && (S.role === 'host' || S.role === 'viewer')) {
      try {
        await rebuildPeer(asHost);
        return;
      } catch {
        // falls to the backup stream
      }
    }
    markBackupStream(BACKUP_TEXT);
  }, HD_WATCH_MS);
}

// The media channel's largest message, from the SCTP transport when known.
export function maxMessageSize() {
  const size = S.pc && S.pc.sctp ? S.pc.sctp.maxMessageSize : 0;
  return typeof size === 'number' && size > 0 ? size : Infinity;
}
