// Session control: the viewer's asks (quality, a key frame, a restart), the
// host's answers to them (a refusal included), and the ask for JPEG frames
// when a frame cannot be decoded.
import { S, countsAsHost } from './state.js';
import { invoke } from './bridge.js';
import { setStatus } from './status.js';
import { sendSignal } from './signaling.js';
import { dcOpen, ctrlOpen } from './webrtc.js';
import { trySend } from './channels.js';

const quietly = (promise) => promise.catch(() => {});

export function sendSessionControl(action, extra = {}) {
  const msg = { type: 'session_control', action, ...extra };
  sendSignal(msg);
  // One channel copy at most: a send that throws is not tried again elsewhere.
  let channel = null;
  if (ctrlOpen()) channel = S.controlChannel;
  else if (dcOpen()) channel = S.dataChannel;
  trySend(channel !== null, channel, JSON.stringify(msg));
}

// What a viewer limited to sites may not ask of the host, as both sides show
// the refusal.
const REFUSED = { restart: 'Restart refused', file: 'File refused' };

// The host refuses a restricted viewer's ask and tells the viewer, on the
// same paths as the viewer's asks came.
export function refuseRestricted(what) {
  setStatus(REFUSED[what], { error: true });
  sendSessionControl('refused', { what });
}

export async function handleSessionControl(msg) {
  if (msg.action === 'refused') {
    if (S.role === 'viewer' && S.controlArmed && Object.hasOwn(REFUSED, msg.what)) {
      setStatus(REFUSED[msg.what], { error: true });
    }
    return;
  }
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
      if (S.siteRestricted) {
        refuseRestricted('restart');
        return;
      }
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
