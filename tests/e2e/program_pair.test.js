// Two real copies of the program in their own network namespaces and on their
// own X servers, paired through the test signalling service: the viewer is
// driven as a user drives it and each step is checked on both screens and at
// the service.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { ProgramPair } from "./support/pair.js";
import { waitFor } from "./support/program.js";

let pair;

before(async () => {
  pair = await ProgramPair.start();
  console.log(`two copies up in ${pair.startupMs} ms`);
}, { timeout: 120000 });

after(async () => {
  await pair?.stop();
});

// Waits on both pages; on a failure the copies' output goes with the error.
async function check(fn) {
  try {
    await fn();
  } catch (e) {
    e.message += `\n${pair.output()}`;
    throw e;
  }
}

async function readyHost() {
  await pair.host.waitStatus("Ready", 30000);
  return pair.host.credentials();
}

// The viewer types the host's ID and password and presses Connect.
async function connectViewer(creds) {
  const before = pair.service.received("connect").length;
  await pair.viewer.waitStatus("Ready", 30000);
  await pair.viewer.fill("#remote-id", creds.id);
  await pair.viewer.fill("#remote-password", creds.password);
  await pair.viewer.click("#btn-connect");
  const sent = await waitFor("the viewer's connect at the service", () => pair.service.received("connect")[before], 10000);
  return sent;
}

async function bothBackToHosting(hostCreds) {
  await pair.viewer.waitStatus("Ready");
  await pair.viewer.waitShown("home-panel");
  assert.equal(await pair.viewer.shown("session-panel"), false);
  await pair.host.waitStatus("Ready");
  assert.equal(await pair.host.text("#host-ready-text"), "Ready");
  // both are registered again, the host under the ID it showed before
  const viewerCreds = await pair.viewer.credentials();
  await waitFor("both registered", () => {
    const h = pair.service.hostConnection(hostCreds.id);
    const v = pair.service.hostConnection(viewerCreds.id);
    return h && !h.closed && v && !v.closed;
  }, 10000);
}

test("both copies register their devices and host; the host shows Ready with its ID", () => check(async () => {
  const creds = await readyHost();
  assert.match(creds.id, /^[0-9]{9}$/);
  assert.notEqual(creds.password, "");
  assert.equal(await pair.host.text("#host-ready-text"), "Ready");
  const conn = pair.service.hostConnection(creds.id);
  assert.ok(conn, "the host's ID is registered at the service");
  assert.equal(conn.password, creds.password);
  await pair.viewer.waitStatus("Ready", 30000);
  const devices = new Set(pair.service.registry.requests.map((r) => r.body?.device_id));
  assert.equal(devices.size, 2, "two devices registered");
}));

test("Connect pairs the copies; Disconnect returns the viewer to hosting and the host to Ready", () => check(async () => {
  const creds = await readyHost();
  const sent = await connectViewer(creds);
  assert.equal(sent.msg.targetId, creds.id);
  assert.equal(sent.msg.password, creds.password);
  assert.equal(sent.conn.peer, pair.service.hostConnection(creds.id), "the service paired the two");

  await pair.viewer.waitShown("session-panel");
  assert.equal(await pair.viewer.shown("home-panel"), false);
  await pair.host.waitStatus("Connected");
  assert.equal(await pair.host.text("#host-ready-text"), "Connected — this PC is shared");

  await pair.viewer.click("#btn-rd-toggle");
  await pair.viewer.click("#btn-disconnect");
  await bothBackToHosting(creds);
}));

test("force_disconnect from the service returns both to hosting", () => check(async () => {
  const creds = await readyHost();
  const sent = await connectViewer(creds);
  await pair.viewer.waitShown("session-panel");
  await pair.host.waitStatus("Connected");
  pair.service.forceDisconnect(sent.conn);
  pair.service.forceDisconnect(pair.service.hostConnection(creds.id));
  await bothBackToHosting(creds);
}));
