import { test } from 'node:test';
import assert from 'node:assert/strict';
import { qualityValueText } from '../../src/screens.js';

test('qualityValueText', () => {
  assert.equal(qualityValueText('low', { w: 0, h: 0 }), 'Fast · ~1280p');
  assert.equal(qualityValueText('medium', { w: 1600, h: 900 }), 'Balanced · 1600×900');
  assert.equal(qualityValueText('high', { w: 1920, h: 0 }), 'Sharp · ~1920p');
});
