// File transfer on the media channel, paced so that no chunk is lost.
import { S, countsAsHost } from './state.js';
import { setStatus } from './status.js';
import { dcOpen } from './webrtc.js';
import { createFileTransfer } from './filetransfer.js';
import { refuseRestricted } from './sessioncontrol.js';

const FILE_CHUNK_GAP_MS = 10;
const inHostSession = () => countsAsHost() && S.hostSession;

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
  // The viewer sends files to the host, never the other way; one limited to
  // sites sends none and is told so at a file's start and end.
  canReceive: () => inHostSession() && !S.siteRestricted,
  refuse: (msg) => {
    if (inHostSession() && S.siteRestricted && msg.type !== 'file_chunk') refuseRestricted('file');
  },
});
