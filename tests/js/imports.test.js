// The page's import rules: every module of src/ sits in one layer and imports
// only from its own layer or the layers it may use, and no modules import each
// other in a circle. A new module gets a layer here before it can be imported.
// Native code: no two modules (a header with its source) include each other in
// a circle; the layers' libraries in CMakeLists.txt keep includes pointing down.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../src');
const NATIVE_SRC = path.resolve(SRC, '../native/src');

// Lower layers first. The home panel and the role machine never import each
// other: main.js ties them together.
const LAYERS = {
  base: { modules: ['settings', 'bridge', 'state', 'status', 'version'], may: [] },
  wire: { modules: ['framepacket', 'video', 'inputpacket', 'filetransfer', 'recent', 'signaling'], may: ['base'] },
  screens: { modules: ['screens', 'toolbar', 'titlebar', 'contextmenu'], may: ['base'] },
  link: {
    modules: ['webrtc', 'channels', 'input', 'hostinput', 'pump', 'clipboard', 'cursor', 'sessioncontrol', 'files', 'dispatch', 'session'],
    may: ['base', 'wire', 'screens'],
  },
  roles: { modules: ['roles', 'startup'], may: ['base', 'wire', 'screens', 'link'] },
  panels: { modules: ['home', 'update'], may: ['base', 'wire'] },
  entry: { modules: ['main'], may: ['base', 'wire', 'screens', 'link', 'roles', 'panels'] },
};

// Every static import and re-export of a sibling module: module name → names.
function importsOf(source) {
  const found = new Set();
  const statement = /^\s*(?:import|export)\s+(?:[^'";]*?\s+from\s+)?['"]\.\/([\w-]+)\.js['"]/gm;
  for (const m of source.matchAll(statement)) found.add(m[1]);
  return [...found];
}

function pageGraph() {
  const graph = {};
  for (const file of fs.readdirSync(SRC).filter((f) => f.endsWith('.js'))) {
    graph[path.basename(file, '.js')] = importsOf(fs.readFileSync(path.join(SRC, file), 'utf8'));
  }
  return graph;
}

// One circle as a path that ends where it starts, or null.
function findCircle(graph) {
  const state = {}; // undefined: not seen, 1: on the current path, 2: done
  const trail = [];
  const visit = (name) => {
    if (state[name] === 2) return null;
    if (state[name] === 1) return [...trail.slice(trail.indexOf(name)), name];
    state[name] = 1;
    trail.push(name);
    for (const next of graph[name] || []) {
      const circle = visit(next);
      if (circle) return circle;
    }
    trail.pop();
    state[name] = 2;
    return null;
  };
  for (const name of Object.keys(graph).sort()) {
    const circle = visit(name);
    if (circle) return circle;
  }
  return null;
}

function layerOf(name) {
  return Object.keys(LAYERS).find((layer) => LAYERS[layer].modules.includes(name));
}

test('the import check reads multi-line imports and finds a circle', () => {
  const source = "import { a } from './a.js';\nimport {\n  b,\n  c,\n} from './b-c.js';\nexport { d } from './d.js';\nimport './e.js';\n";
  assert.deepEqual(importsOf(source), ['a', 'b-c', 'd', 'e']);
  assert.deepEqual(findCircle({ a: ['b'], b: ['c'], c: ['b'] }), ['b', 'c', 'b']);
  assert.equal(findCircle({ a: ['b', 'c'], b: ['c'], c: [] }), null);
});

test('no page modules import each other in a circle', () => {
  const circle = findCircle(pageGraph());
  assert.equal(circle, null, `import circle: ${circle && circle.join(' → ')}`);
});

test('every page module imports only from its own layer or the layers it may use', () => {
  const wrong = [];
  for (const [name, imports] of Object.entries(pageGraph())) {
    const layer = layerOf(name);
    if (!layer) {
      wrong.push(`${name}.js has no layer`);
      continue;
    }
    for (const target of imports) {
      const to = layerOf(target);
      if (to !== layer && !LAYERS[layer].may.includes(to)) wrong.push(`${name}.js (${layer}) imports ${target}.js (${to})`);
    }
  }
  assert.deepEqual(wrong, []);
});

// Native modules ("folder/file", a header and its source together) → the
// modules they include.
function nativeGraph() {
  const graph = {};
  for (const file of fs.readdirSync(NATIVE_SRC, { recursive: true })) {
    if (!/\.(h|cpp)$/.test(file)) continue;
    const name = file.replace(/\.(h|cpp)$/, '').split(path.sep).join('/');
    const source = fs.readFileSync(path.join(NATIVE_SRC, file), 'utf8');
    const includes = [...source.matchAll(/^#include "([^"]+)\.h"/gm)].map((m) => m[1]).filter((m) => m !== name);
    graph[name] = [...new Set([...(graph[name] || []), ...includes])];
  }
  return graph;
}

test('no native modules include each other in a circle', () => {
  const graph = nativeGraph();
  assert.ok(graph['app/dispatch'].includes('shell/bridge_call'), 'the native graph is read');
  const circle = findCircle(graph);
  assert.equal(circle, null, `include circle: ${circle && circle.join(' → ')}`);
});
