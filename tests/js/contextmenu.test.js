import { test } from 'node:test';
import assert from 'node:assert/strict';
import { contextMenuPosition } from '../../src/contextmenu.js';

test('contextMenuPosition keeps 8 px inside the window', () => {
  assert.deepEqual(contextMenuPosition(100, 100, 200, 150, 900, 700), { left: 100, top: 100 });
  assert.deepEqual(contextMenuPosition(890, 690, 200, 150, 900, 700), { left: 692, top: 542 });
  assert.deepEqual(contextMenuPosition(890, 690, 0, 0, 900, 700), { left: 704, top: 532 });
  assert.deepEqual(contextMenuPosition(2, 3, 200, 150, 150, 100), { left: 8, top: 8 });
});
