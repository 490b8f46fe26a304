// The host's entry for the viewer's input: each event, whichever paths carried
// it, passed on to the native side once, and what is left pressed released
// when the session ends.
import { S, clock } from './state.js';
import { invoke } from './bridge.js';
import { setStatus } from './status.js';
import { ctrlOpen } from './webrtc.js';

export const DUPLICATE_WINDOW_MS = 50;
// How far one path's copy of an event may trail the other's: the relayed copy
// goes through the signalling service and can trail the channel's by far more
// than 50 ms on a busy link, and now and then it overtakes it by a little.
export const RELAY_TRAIL_MS = 2000;
export const RELAY_LEAD_MS = DUPLICATE_WINDOW_MS;
export const HOST_INPUT_ACTIVE_MS = 280;
// Copies kept awaiting their twin on either path: far more than a viewer's
// input within RELAY_TRAIL_MS, so a path that stays silent costs no more.
export const MAX_AWAITED = 512;
// The native side refuses key names over 64 bytes; no real key comes near.
export const MAX_KEY_BYTES = 64;
// Longer than any real event's stamp: a field holds what no event has.
const MAX_STAMP_CHARS = 200;
// Keys and buttons remembered as held down: more than any keyboard holds.
export const MAX_HELD = 128;

// The host's input state that outlives a session.
export const hostInputState = {
  hostInputUntil: 0,
  lastInjectStamp: null,
  lastInjectAt: 0,
  // Copies passed on whose twin on the other path has not come yet, oldest
  // first ({stamp, at}).
  awaitingRelay: [],
  awaitingChannel: [],
  // Keys and buttons passed on as down and not yet seen coming up.
  heldKeys: new Set(),
  heldButtons: new Set(),
};

const fixed3 = (v) => (v === undefined || v === null ? '' : Number(v).toFixed(3));

export function injectStamp(event) {
  if (event.type === 'mouse_move') {
    const coord = (v) => (typeof v === 'number' ? v.toFixed(3) : 'undefined');
    return `m:${coord(event.x)}:${coord(event.y)}`;
  }
  return [
    event.type,
    event.button ?? '',
    event.key ?? '',
    fixed3(event.x),
    fixed3(event.y),
    event.dx ?? '',
    event.dy ?? '',
  ].join(':');
}

const numberOrZero = (v) => {
  const n = Number(v);
  return Number.isNaN(n) ? 0 : n;
};

function forgetOlder(queue, now, maxAge) {
  let n = 0;
  while (n < queue.length && now - queue[n].at > maxAge) n += 1;
  if (n > 0) queue.splice(0, n);
}

// Takes the oldest copy of `stamp` younger than `maxAge` out of `queue`;
// true when there was one. Older copies are forgotten on the way.
function takeTwin(queue, stamp, now, maxAge) {
  forgetOlder(queue, now, maxAge);
  const i = queue.findIndex((c) => c.stamp === stamp);
  if (i < 0) return false;
  queue.splice(i, 1);
  return true;
}

// Keeps a copy until its twin comes or `maxAge` has passed; when the other
// path stays silent the oldest go first.
function awaitTwin(queue, stamp, now, maxAge) {
  forgetOlder(queue, now, maxAge);
  if (queue.length >= MAX_AWAITED) queue.splice(0, queue.length - MAX_AWAITED + 1);
  queue.push({ stamp, at: now });
}

const releaseOf = (isKey, name) => (isKey ? { type: 'key_up', key: name } : { type: 'mouse_up', button: name });

// Answers the release of a name pushed out of the list, or null.
function trackHeld(event) {
  const isKey = event.type === 'key_down' || event.type === 'key_up';
  if (!isKey && event.type !== 'mouse_down' && event.type !== 'mouse_up') return null;
  const held = isKey ? hostInputState.heldKeys : hostInputState.heldButtons;
  const name = isKey ? String(event.key ?? '') : String(event.button ?? 'left').toLowerCase();
  if (!event.type.endsWith('_down')) {
    held.delete(name);
    return null;
  }
  held.add(name);
  if (held.size <= MAX_HELD) return null;
  // Names pressed and never released (a key that came up under another
  // name, one the native side refused) make room for new ones, the oldest
  // first; the native side may still hold it, so it is released now.
  const oldest = held.values().next().value;
  held.delete(oldest);
  return releaseOf(isKey, oldest);
}

function keyTooLong(event) {
  if (event.key === undefined || event.key === null) return false;
  const key = String(event.key);
  return key.length > MAX_KEY_BYTES || new TextEncoder().encode(key).length > MAX_KEY_BYTES;
}

// `path` names how the copy came: "relay" (relay_input over signalling),
// "channel" (the control channel's packet) or "media" (a JSON input message).
//
// The viewer sends a move by one path only, and every other event over the
// relay and, while its control channel is open, on the channel too. Each
// path keeps the viewer's order, so the copy still awaited from the other
// path is the oldest one there: a copy that finds its stamp there is the
// twin of an event already passed on and is dropped; any other copy is a new
// event. A relayed copy that comes while the control channel is not open
// has no twin coming. Moves are never twins; one that would put the pointer
// where the last event just put it changes nothing and is dropped.
export function injectHostInput(event, path = 'channel') {
  if (!event || !S.hostSession || keyTooLong(event)) return;
  const stamp = injectStamp(event);
  if (stamp.length > MAX_STAMP_CHARS) return;
  const now = clock.now();
  if (event.type === 'mouse_move') {
    if (stamp === hostInputState.lastInjectStamp && now - hostInputState.lastInjectAt < DUPLICATE_WINDOW_MS) return;
  } else if (path === 'relay') {
    if (takeTwin(hostInputState.awaitingRelay, stamp, now, RELAY_TRAIL_MS)) return;
    if (ctrlOpen()) awaitTwin(hostInputState.awaitingChannel, stamp, now, RELAY_LEAD_MS);
  } else {
    if (takeTwin(hostInputState.awaitingChannel, stamp, now, RELAY_LEAD_MS)) return;
    awaitTwin(hostInputState.awaitingRelay, stamp, now, RELAY_TRAIL_MS);
  }
  hostInputState.lastInjectStamp = stamp;
  hostInputState.lastInjectAt = now;
  hostInputState.hostInputUntil = now + HOST_INPUT_ACTIVE_MS;
  const hasPoint = event.x !== undefined && event.x !== null && event.y !== undefined && event.y !== null;
  if (event.type === 'mouse_move' || hasPoint) {
    invoke('set_pointer', { x: numberOrZero(event.x), y: numberOrZero(event.y) }).catch(() => {});
  }
  if (event.type === 'mouse_move') return;
  const pushedOut = trackHeld(event);
  if (pushedOut) invoke('inject_input', { event: pushedOut }).catch(() => {});
  invoke('inject_input', { event }).catch((err) => setStatus(err, { error: true }));
}

// The end of a viewer's session on the host: every key and button passed on
// as down and not seen coming up is released, and copies still awaited are
// forgotten.
export function releaseHostInput() {
  const ups = [
    ...[...hostInputState.heldKeys].map((key) => releaseOf(true, key)),
    ...[...hostInputState.heldButtons].map((button) => releaseOf(false, button)),
  ];
  hostInputState.heldKeys.clear();
  hostInputState.heldButtons.clear();
  hostInputState.awaitingRelay = [];
  hostInputState.awaitingChannel = [];
  hostInputState.lastInjectStamp = null;
  for (const event of ups) invoke('inject_input', { event }).catch(() => {});
}
