// The viewer's side of a host's rebuild, on a fake peer connection.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { setupPeer, handlePeerSignal, clearHdWatch } from '../../src/webrtc.js';
import { S } from '../../src/state.js';

const made = [];
class FakePeerConnection {
  constructor() {
    this.remoteDescription = null;
    this.closed = false;
    this.candidates = [];
    made.push(this);
  }
  addEventListener() {}
  async setRemoteDescription(d) {
    this.remoteDescription = d;
  }
  async createAnswer() {
    return { type: 'answer', sdp: `answer of connection ${made.indexOf(this)}` };
  }
  async setLocalDescription() {}
  async addIceCandidate(c) {
    if (!this.remoteDescription) throw new Error('no remote description');
    this.candidates.push(c);
  }
  close() {
    this.closed = true;
  }
}

afterEach(() => {
  clearHdWatch();
  Object.assign(S, { pc: null, dataChannel: null, controlChannel: null, ws: null, role: null, iceRetryUsed: false, pendingSignal: [] });
  made.length = 0;
  delete globalThis.RTCPeerConnection;
  delete globalThis.document;
});

test("a host's new offer gets the viewer's answer from a fresh connection, and its candidates follow", async () => {
  globalThis.RTCPeerConnection = FakePeerConnection;
  globalThis.document = { getElementById: () => null }; // a page without a status line
  const sent = [];
  S.ws = { readyState: 1, send: (text) => sent.push(JSON.parse(text)) };
  S.role = 'viewer';
  await setupPeer(false);
  await handlePeerSignal({ type: 'offer', sdp: { type: 'offer', sdp: 'first' } });
  await handlePeerSignal({ type: 'ice', candidate: { candidate: 'a' } });
  assert.equal(made.length, 1);
  assert.equal(S.iceRetryUsed, false);

  // the host's watch ran out first: its rebuild sends a new offer, then its
  // candidates, each message a task of its own as socket messages are
  const delivered = (msg) => new Promise((resolve) => setTimeout(() => resolve(handlePeerSignal(msg)), 0));
  await Promise.all([delivered({ type: 'offer', sdp: { type: 'offer', sdp: 'second' } }), delivered({ type: 'ice', candidate: { candidate: 'b' } })]);
  assert.equal(made.length, 2);
  assert.equal(made[0].closed, true);
  assert.equal(S.pc, made[1]);
  assert.deepEqual(made[1].remoteDescription, { type: 'offer', sdp: 'second' });
  assert.deepEqual(made[1].candidates, [{ candidate: 'b' }]);
  assert.deepEqual(sent.filter((m) => m.type === 'answer').map((m) => m.sdp.sdp), ['answer of connection 0', 'answer of connection 1']);
  assert.equal(S.iceRetryUsed, true, 'it was this side\'s one rebuild');
});
