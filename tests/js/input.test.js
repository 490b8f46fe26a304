// Pointer positions and wheel steps of the viewer's input.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normPointer, wheelSteps } from '../../src/input.js';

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
