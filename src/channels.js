// Sending on the peer link's two channels. Each send says whether the channel
// was open and took the text, so a caller can turn to the signalling relay.
import { S } from './state.js';
import { sendSignal } from './signaling.js';
import { dcOpen, ctrlOpen } from './webrtc.js';

// True when the channel was open and took the text.
export function trySend(isOpen, channel, text) {
  if (!isOpen) return false;
  try {
    channel.send(text);
    return true;
  } catch {
    return false;
  }
}

const sendOnMedia = (text) => trySend(dcOpen(), S.dataChannel, text);
export const sendOnControl = (text) => trySend(ctrlOpen(), S.controlChannel, text);

export function sendChannelOrRelay(payload, relayType) {
  const sent = sendOnMedia(JSON.stringify(payload));
  if (!sent || S.useRelayFallback) {
    const { type: _type, ...rest } = payload;
    sendSignal({ type: relayType, ...rest });
  }
}
