// Session state shared by the page's modules: one object, so every module sees
// the same role, socket and peer link at any moment. What only one module
// writes lives in that module.

export const CANT_REACH = "Can't reach server";

export const S = {
  // roles
  role: null, // null, "host" or "viewer"
  hosting: false,
  wantHostOnline: false,
  ignoreHostSocketClose: false,
  hostStartInFlight: false,
  controlArmed: false,
  hostSession: false, // a viewer is admitted: from viewer_joined (a restricted one: from its site window opening) to the session's end
  siteRestricted: false, // the admitted viewer is limited to sites: no clipboard either way
  qualityMode: 'low',

  // signalling
  ws: null,
  hostReconnectAttempt: 0,
  hostWasRegistered: false,

  // peer link (filled in by the peer-link modules)
  pc: null,
  dataChannel: null,
  controlChannel: null,
  pendingSignal: [],
  useRelayFallback: false,
  relayJpegArmed: false,
  iceRetryUsed: false,

  // session media
  gotRemoteFrame: false,
  lastFrameSize: { w: 0, h: 0 },

  // start-up
  session: null,
  deviceInfo: null,
};

// The page counts as a host while it holds the host role or capture runs.
// Monotonic milliseconds; tests replace it.
export const clock = { now: () => performance.now() };

export function countsAsHost() {
  return S.role === 'host' || S.hosting;
}

export function $(id) {
  return document.getElementById(id);
}

export function show(el, visible = true) {
  if (el) el.classList.toggle('hidden', !visible);
}
