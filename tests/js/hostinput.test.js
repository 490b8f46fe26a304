// The host's input path.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { injectHostInput, injectStamp, hostInputState, releaseHostInput } from '../../src/hostinput.js';
import { S, clock } from '../../src/state.js';
import { setBridge } from '../../src/bridge.js';

test('stamps name the event to three decimals', () => {
  const cases = [
    [{ type: 'mouse_move', x: 0.12345, y: 1 }, 'm:0.123:1.000'],
    [{ type: 'mouse_move', x: '0.5', y: 0 }, 'm:undefined:0.000'],
    [{ type: 'mouse_down', button: 'left', x: 0.5, y: 0.25 }, 'mouse_down:left::0.500:0.250::'],
    [{ type: 'mouse_scroll', dx: 0, dy: -2 }, 'mouse_scroll:::::0:-2'],
    [{ type: 'key_down', key: 'a' }, 'key_down::a::::'],
  ];
  for (const [event, stamp] of cases) assert.equal(injectStamp(event), stamp);
});

// Short names for events: "a↓" / "a↑" a key, "L↓" / "L↑" the left button at
// the centre, "m x y" a move.
function ev(name) {
  const [x, y] = name.split(' ').slice(1).map(Number);
  if (name.startsWith('m ')) return { type: 'mouse_move', x, y };
  if (name === 'L↓') return { type: 'mouse_down', button: 'left', x: 0.5, y: 0.5 };
  if (name === 'L↑') return { type: 'mouse_up', button: 'left', x: 0.5, y: 0.5 };
  return { type: name.endsWith('↓') ? 'key_down' : 'key_up', key: name.slice(0, -1) };
}
function nameOf(call) {
  const [cmd, { x, y, event }] = call;
  if (cmd === 'set_pointer') return `m ${x} ${y}`;
  if (event.type.startsWith('mouse')) return `L${event.type === 'mouse_down' ? '↓' : '↑'}`;
  return `${event.key}${event.type === 'key_down' ? '↓' : '↑'}`;
}

function hostRig() {
  const calls = [];
  const rig = { calls, now: 10000 };
  setBridge({ invoke: (name, args) => (calls.push([name, args]), Promise.resolve(null)) });
  clock.now = () => rig.now;
  Object.assign(S, { hostSession: true, controlChannel: null });
  releaseHostInput();
  calls.length = 0;
  return rig;
}
function dropRig() {
  clock.now = () => performance.now();
  setBridge(null);
  Object.assign(S, { hostSession: false, controlChannel: null });
}

// Each step: [ms after the start, "C" (control channel) or "R" (relay), event
// names], or [ms, "open"] / [ms, "close"] for the host's control channel.
const C = (at, ...names) => names.map((n, i) => [at + i * 10, 'C', n]);
const R = (at, ...names) => names.map((n, i) => [at + i * 10, 'R', n]);
const typed = (word) => [...word].flatMap((c) => [`${c}↓`, `${c}↑`]);

test('each event reaches the host once, in the order the viewer sent it, whichever paths carried it', () => {
  const cases = [
    ['both paths, the copies interleaved', [[0, 'open'], ...C(0, ...typed('ab')).flatMap((s) => [s, [s[0] + 1, 'R', s[2]]])], typed('ab')],
    ['relay trailing by 300 ms, next keys already in', [[0, 'open'], ...C(0, ...typed('qq')), ...R(300, ...typed('qq')), ...C(400, 'q↓')], [...typed('qq'), 'q↓']],
    ['relay trailing by 1,990 ms', [[0, 'open'], ...C(0, ...typed('aa'), 'b↓'), ...R(1990, ...typed('aa'), 'b↓')], [...typed('aa'), 'b↓']],
    ['relay leading by a few ms', [[0, 'open'], [0, 'R', 'a↓'], [3, 'C', 'a↓'], [40, 'R', 'a↑'], [42, 'C', 'a↑'], [60, 'C', 'a↓'], [61, 'R', 'a↓']], ['a↓', 'a↑', 'a↓']],
    ['fast double letters on both paths', [[0, 'open'], ...C(0, ...typed('aa')), ...R(5, ...typed('aa'))], typed('aa')],
    ['key repeats', [[0, 'open'], ...C(0, 'k↓', 'k↓', 'k↓'), ...R(100, 'k↓', 'k↓', 'k↓')], ['k↓', 'k↓', 'k↓']],
    ['a click repeated on one spot', [[0, 'open'], ...C(0, 'L↓', 'L↑', 'L↓', 'L↑'), ...R(200, 'L↓', 'L↑', 'L↓', 'L↑')], ['L↓', 'L↑', 'L↓', 'L↑']],
    ['relay only before the channel opens', [...R(0, 'a↓', 'a↑'), [100, 'open'], ...C(200, ...typed('ab')), ...R(400, ...typed('ab'))], typed('aab')],
    ['relay only, the same key again', R(0, 'a↓', 'a↑', 'a↓', 'a↑'), typed('aa')],
    ['the channel closing mid-session', [[0, 'open'], ...C(0, ...typed('a')), [30, 'close'], ...R(300, ...typed('abb'))], typed('abb')],
    ['moves by the relay, then by the channel back to the first spot', [...R(0, 'm 0.1 0.1', 'm 0.2 0.2'), [50, 'open'], [60, 'C', 'm 0.1 0.1']], ['m 0.1 0.1', 'm 0.2 0.2', 'm 0.1 0.1']],
    ['a move to where the pointer already is', [[0, 'open'], [0, 'C', 'm 0.3 0.3'], [10, 'C', 'm 0.3001 0.3'], [80, 'C', 'm 0.3 0.3']], ['m 0.3 0.3', 'm 0.3 0.3']],
    ['moves between the copies of a click', [[0, 'open'], [0, 'C', 'L↓'], [5, 'C', 'm 0.4 0.4'], [10, 'C', 'm 0.5 0.5'], [20, 'R', 'L↓'], [30, 'C', 'L↑'], [40, 'R', 'L↑']], ['L↓', 'm 0.4 0.4', 'm 0.5 0.5', 'L↑']],
  ];
  try {
    for (const [what, steps, want] of cases) {
      const rig = hostRig();
      const start = rig.now;
      for (const [at, path, name] of steps.slice().sort((p, q) => p[0] - q[0])) {
        rig.now = start + at;
        if (path === 'open' || path === 'close') {
          S.controlChannel = path === 'open' ? { readyState: 'open' } : null;
          continue;
        }
        const before = rig.calls.length;
        injectHostInput(ev(name), path === 'C' ? 'channel' : 'relay');
        if (rig.calls.length > before) assert.equal(hostInputState.hostInputUntil, rig.now + 280, what);
      }
      // a press brings its pointer position first
      const got = rig.calls.filter((c, i) => !(c[0] === 'set_pointer' && rig.calls[i + 1]?.[0] === 'inject_input')).map(nameOf);
      assert.deepEqual(got, want, what);
    }
  } finally {
    dropRig();
  }
});

test('events reach the native side as received; the end of a session releases what is still down', () => {
  const rig = hostRig();
  try {
    injectHostInput({ type: 'mouse_down', button: 'right', x: 0.25, y: 0.75 });
    injectHostInput({ type: 'key_up', key: 'a', x: 0.5, y: null });
    injectHostInput({ type: 'mouse_move', x: 'oops', y: 1 });
    injectHostInput({ type: 7, key: 'q' }, 'relay'); // the native side refuses it
    assert.deepEqual(rig.calls.slice(0, 4), [
      ['set_pointer', { x: 0.25, y: 0.75 }],
      ['inject_input', { event: { type: 'mouse_down', button: 'right', x: 0.25, y: 0.75 } }],
      ['inject_input', { event: { type: 'key_up', key: 'a', x: 0.5, y: null } }],
      ['set_pointer', { x: 0, y: 1 }],
    ]);
    for (const name of ['Control↓', 'Shift↓', 'L↓', 'x↓', 'x↑', 'Shift↑']) {
      rig.now += 100;
      injectHostInput(ev(name), 'relay');
    }
    rig.calls.length = 0;
    releaseHostInput();
    assert.deepEqual(rig.calls.map(([, { event }]) => event), [
      { type: 'key_up', key: 'Control' },
      { type: 'mouse_up', button: 'right' },
      { type: 'mouse_up', button: 'left' },
    ]);
    rig.calls.length = 0;
    releaseHostInput();
    assert.deepEqual(rig.calls, []);

    // outside a viewer's session nothing is passed on
    S.hostSession = false;
    injectHostInput(ev('Control↓'), 'relay');
    injectHostInput(ev('m 0.5 0.5'), 'channel');
    assert.deepEqual(rig.calls, []);
  } finally {
    dropRig();
  }
});

test("copies awaiting their twin are bounded while the other path stays silent", () => {
  const rig = hostRig();
  try {
    const start = rig.now;
    const oldest = (queue) => (queue.length ? rig.now - queue[0].at : 0);
    // [what, path of the copies, its queue, the window it keeps]
    const cases = [
      ['the relay silent', 'channel', () => hostInputState.awaitingRelay, 2000],
      ['the channel silent', 'relay', () => hostInputState.awaitingChannel, 50],
    ];
    for (const [what, path, queue, window] of cases) {
      releaseHostInput();
      S.controlChannel = { readyState: 'open' };
      // 20,000 key events over 20 minutes, every one of them passed on
      rig.calls.length = 0;
      for (let i = 0; i < 20000; i++) {
        rig.now = start + i * 60;
        injectHostInput(ev(i % 2 ? 'k↑' : 'k↓'), path);
      }
      assert.equal(rig.calls.length, 20000, what);
      assert.ok(queue().length <= window / 60 + 1, `${what}: ${queue().length} kept`);
      assert.ok(oldest(queue()) <= window, `${what}: oldest ${oldest(queue())} ms`);
      // a burst faster than any typing still keeps a bounded list
      for (let i = 0; i < 5000; i++) injectHostInput(ev(`${i}↓`), path);
      assert.ok(queue().length <= 512, `${what} burst: ${queue().length} kept`);
    }
  } finally {
    dropRig();
  }
});

test("what a viewer's events hold on the host is bounded", () => {
  const rig = hostRig();
  try {
    S.controlChannel = { readyState: 'open' };
    const refused = [
      { type: 'key_down', key: 'x'.repeat(200000) },
      { type: 'key_down', key: 'é'.repeat(33) }, // 66 bytes
      { type: 'key_up', key: ['y'.repeat(100)] },
      { type: 'mouse_down', button: 'b'.repeat(200000), x: 0.5, y: 0.5 },
      { type: 'mouse_scroll', dx: 'd'.repeat(200000), dy: 1 },
    ];
    for (const event of refused) {
      injectHostInput(event, 'channel');
      injectHostInput(event, 'relay');
    }
    assert.deepEqual(rig.calls, []);
    assert.deepEqual([hostInputState.heldKeys.size, hostInputState.heldButtons.size], [0, 0]);
    assert.deepEqual([hostInputState.awaitingRelay, hostInputState.awaitingChannel], [[], []]);
    // the longest name the native side takes still goes through
    injectHostInput({ type: 'key_down', key: 'é'.repeat(32) }, 'relay');
    assert.equal(rig.calls.length, 1);

    // presses never released keep at most a bounded set; the newest are released at the end
    for (let i = 0; i < 1000; i++) {
      rig.now += 100;
      injectHostInput({ type: 'key_down', key: `k${i}` }, 'relay');
      injectHostInput({ type: 'mouse_down', button: `b${i}` }, 'relay');
    }
    assert.ok(hostInputState.heldKeys.size <= 128 && hostInputState.heldButtons.size <= 128);
    assert.ok(hostInputState.heldKeys.has('k999') && hostInputState.heldButtons.has('b999'));
  } finally {
    dropRig();
  }
});

test('a key or button pushed out of the held list is released then, before the press that pushed it out', () => {
  const rig = hostRig();
  try {
    // names the native side refuses (k0, b0, ...) fill the list as well
    const downs = [
      { type: 'key_down', key: 'Control' },
      ...Array.from({ length: 128 }, (_, i) => ({ type: 'key_down', key: `k${i}` })),
      { type: 'mouse_down', button: 'left' },
      ...Array.from({ length: 128 }, (_, i) => ({ type: 'mouse_down', button: `b${i}` })),
    ];
    for (const event of downs) {
      rig.now += 100;
      injectHostInput(event, 'relay');
    }
    const early = rig.calls.map(([, { event }]) => event).filter((e) => e.type.endsWith('_up'));
    assert.deepEqual(early, [{ type: 'key_up', key: 'Control' }, { type: 'mouse_up', button: 'left' }]);
    const events = rig.calls.map(([, { event }]) => event);
    const at = (e) => events.findIndex((x) => JSON.stringify(x) === JSON.stringify(e));
    assert.equal(at({ type: 'key_up', key: 'Control' }) + 1, at({ type: 'key_down', key: 'k127' }));
    assert.equal(at({ type: 'mouse_up', button: 'left' }) + 1, at({ type: 'mouse_down', button: 'b127' }));

    // by the session's end every press has its release, each once
    releaseHostInput();
    const name = (e) => `${e.type.split('_')[0]} ${e.key ?? e.button}`;
    const all = rig.calls.map(([, { event }]) => event);
    const pressed = all.filter((e) => e.type.endsWith('_down')).map(name).sort();
    const released = all.filter((e) => e.type.endsWith('_up')).map(name).sort();
    assert.equal(pressed.length, 258);
    assert.deepEqual(released, pressed);
  } finally {
    dropRig();
  }
});
