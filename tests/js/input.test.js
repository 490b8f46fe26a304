// Pointer positions, wheel steps and the host's duplicate filter.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normPointer, wheelSteps, injectHostInput, injectStamp, inputState, clock } from '../../src/input.js';
import { setBridge } from '../../src/bridge.js';

const canvas = (rect, width, height) => ({ width, height, getBoundingClientRect: () => rect });

test('normPointer maps the displayed picture to 0…1 in each scale mode', () => {
  const stage = { left: 100, top: 50, width: 1000, height: 1000 };
  const hd = canvas(stage, 1280, 720); // fit: 1000 × 562.5, bands of 218.75 above and below
  const cases = [
    ['fit', hd, [600, 550], [0.5, 0.5]],
    ['fit', hd, [100, 60], [0, 0]],
    ['fit', hd, [1100, 1040], [1, 1]],
    ['fit', hd, [350, 50 + 218.75 + 562.5 / 4], [0.25, 0.25]],
    ['cover', hd, [600, 550], [0.5, 0.5]],
    ['fill', hd, [350, 300], [0.25, 0.25]],
    // larger than the stage: the visible part spans the whole range
    ['original', canvas(stage, 2000, 1500), [100, 50], [0, 0]],
    ['original', canvas(stage, 2000, 1500), [1100, 1050], [1, 1]],
    ['original', canvas(stage, 2000, 1500), [600, 550], [0.5, 0.5]],
    // smaller: centred at its own size
    ['original', canvas(stage, 500, 400), [350, 350], [0, 0]],
    ['original', canvas(stage, 500, 400), [600, 550], [0.5, 0.5]],
    ['original', canvas(stage, 500, 400), [725, 650], [0.75, 0.75]],
    // no frame yet: a 1 × 1 picture
    ['fit', canvas(stage, 0, 0), [600, 550], [0.5, 0.5]],
    ['fit', canvas({ left: 0, top: 0, width: 0, height: 100 }, 10, 10), [5, 5], [0.5, 0.5]],
  ];
  for (const [mode, c, [clientX, clientY], want] of cases) {
    const p = normPointer({ clientX, clientY }, c, mode);
    assert.deepEqual([p.x, p.y], want, `${mode} ${clientX},${clientY}`);
  }
});

test('wheel deltas become 1…6 signed steps', () => {
  const cases = [[0, 0], [100, 3], [10, 1], [-1000, -6], [-1, -1], [60, 2], [-20, -1]];
  for (const [delta, steps] of cases) assert.equal(wheelSteps(delta), steps, String(delta));
});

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

test('the host drops a repeat of the last event within 50 ms', () => {
  const calls = [];
  setBridge({ invoke: (name, args) => (calls.push([name, args]), Promise.resolve(null)) });
  let now = 10000;
  clock.now = () => now;
  try {
    const click = { type: 'mouse_down', button: 'left', x: 0.5, y: 0.5 };
    const steps = [
      [0, click, true],
      [49, { ...click }, false], // the relayed copy
      [100, click, true], // 51 ms after the last one applied
      [0, { type: 'key_down', key: 'a' }, true],
      [0, click, true], // another event came between
      [10, { type: 'mouse_move', x: 0.1, y: 0.2 }, true],
      [10, { type: 'mouse_move', x: 0.1001, y: 0.2 }, false], // same at three decimals
      [10, { type: 'mouse_move', x: 0.1, y: 0.2 }, false], // the window runs from the last applied copy
      [40, { type: 'mouse_move', x: 0.1, y: 0.2 }, true],
    ];
    for (const [dt, event, applied] of steps) {
      now += dt;
      const before = calls.length;
      injectHostInput(event);
      assert.equal(calls.length > before, applied, `${JSON.stringify(event)} at +${dt}`);
      if (applied) assert.equal(inputState.hostInputUntil, now + 280);
    }
    calls.length = 0;
    inputState.lastInjectStamp = null;
    inputState.recentInjected = [];

    // A quick burst: each event comes by both paths, the copies interleaved.
    // Every event is applied once, and a real repeat on one path still counts.
    now += 1000;
    const down = (key) => ({ type: 'key_down', key });
    const up = (key) => ({ type: 'key_up', key });
    const burst = [
      [down('q'), 'channel', true], [up('q'), 'channel', true], [down('q'), 'relay', false], [up('q'), 'relay', false],
      [down('v'), 'channel', true], [down('v'), 'relay', false], [up('v'), 'relay', true], [up('v'), 'channel', false],
      [down('7'), 'relay', true], [up('7'), 'relay', true], [down('7'), 'relay', true], [down('7'), 'channel', false],
    ];
    const replay = (steps, gap) => {
      for (const [event, path, applied] of steps) {
        now += gap;
        const before = calls.length;
        injectHostInput(event, path);
        assert.equal(calls.length > before, applied, `${JSON.stringify(event)} by ${path}`);
      }
    };
    replay(burst, 5);

    // On a busy link the relayed copies trail by hundreds of milliseconds,
    // after the next keys already came over the channel; a repeated key
    // is still typed twice, its copies once each.
    now += 5000;
    inputState.lastInjectStamp = null;
    inputState.recentInjected = [];
    replay([
      [down('q'), 'channel', true], [up('q'), 'channel', true], [down('q'), 'channel', true], [up('q'), 'channel', true],
      [down('q'), 'relay', false], [up('q'), 'relay', false], [down('q'), 'relay', false], [up('q'), 'relay', false],
      [down('q'), 'channel', true],
    ], 120);

    // a copy that comes right behind its twin pairs with it: the next real
    // press, whichever path brings it first, is applied at once
    now += 5000;
    replay([[down('c'), 'channel', true], [down('c'), 'relay', false]], 10);
    replay([[down('c'), 'relay', true], [down('c'), 'channel', false]], 200);
    calls.length = 0;
    inputState.lastInjectStamp = null;
    injectHostInput({ type: 'mouse_down', button: 'right', x: 0.25, y: 0.75 });
    injectHostInput({ type: 'key_up', key: 'a', x: 0.5, y: null });
    injectHostInput({ type: 'mouse_move', x: 'oops', y: 1 });
    assert.deepEqual(calls, [
      ['set_pointer', { x: 0.25, y: 0.75 }],
      ['inject_input', { event: { type: 'mouse_down', button: 'right', x: 0.25, y: 0.75 } }],
      ['inject_input', { event: { type: 'key_up', key: 'a', x: 0.5, y: null } }],
      ['set_pointer', { x: 0, y: 1 }],
    ]);
  } finally {
    clock.now = () => performance.now();
    setBridge(null);
  }
});
