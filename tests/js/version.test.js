// The version is written once, in CMakeLists.txt: the page's copy is the one
// CMake writes, and package.json carries none.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { APP_VERSION } from '../../src/version.js';

const read = (file) => fs.readFileSync(new URL(`../../${file}`, import.meta.url), 'utf8');

test("the page's version is the CMake project's", () => {
  const project = read('CMakeLists.txt').match(/^project\(quorvel VERSION ([^\s)]+)/m);
  assert.ok(project, 'project(quorvel VERSION …) in CMakeLists.txt');
  assert.equal(APP_VERSION, project[1], 'configure the build to rewrite src/version.js');
  assert.equal(JSON.parse(read('package.json')).version, undefined);
});
