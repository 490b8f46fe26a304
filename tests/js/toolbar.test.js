import { test } from 'node:test';
import assert from 'node:assert/strict';
import { snapPlacement, menuOpenEdge } from '../../src/toolbar.js';

test('snapPlacement picks the nearest edge with its tie order', () => {
  const cases = [
    // centre of a square stage: all equal, bottom wins
    [[200, 200, 400, 400], { edge: 'bottom', bottom: 0, left: 186 }],
    // equal left and right, top and bottom farther: left wins over right
    [[200, 250, 400, 600], { edge: 'left', left: 0, top: 239 }],
    // right and top tie: right wins
    [[350, 50, 400, 400], { edge: 'right', right: 0, top: 39 }],
    // near the top-left corner, closer to the left: top clamped to 0
    [[5, 8, 800, 600], { edge: 'left', left: 0, top: 0 }],
    [[600, 3, 800, 600], { edge: 'top', top: 0, left: 586 }],
    // left clamped to stage width - 28
    [[798, 599, 800, 600], { edge: 'bottom', bottom: 0, left: 772 }],
  ];
  for (const [args, out] of cases) assert.deepEqual(snapPlacement(...args), out, JSON.stringify(args));
});

test('menuOpenEdge', () => {
  const cases = [
    [{ below: 500, above: 0, right: 700, left: 0 }, 'left'],
    [{ below: 500, above: 0, right: 10, left: 700 }, 'right'],
    [{ below: 10, above: 500, right: 400, left: 400 }, 'bottom'],
    [{ below: 300, above: 301, right: 400, left: 400 }, 'bottom'],
    [{ below: 300, above: 300, right: 400, left: 400 }, 'top'],
    [{ below: 500, above: 0, right: 400, left: 400 }, 'top'],
    [{ below: 500, above: 0, right: 24, left: 24 }, 'left'],
  ];
  for (const [room, edge] of cases) assert.equal(menuOpenEdge(room), edge, JSON.stringify(room));
});
