// Two real copies of the program in their own network namespaces and on their
// own X servers, paired through the test signalling service: the viewer is
// driven as a user drives it and each step is checked on both screens and at
// the service.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { ProgramPair } from "./support/pair.js";
import { waitFor } from "./support/program.js";
import { pictureMismatches } from "./support/xdisplay.js";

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
  // the page shows what the native side keeps
  const kept = JSON.parse(fs.readFileSync(path.join(pair.host.program.home, ".config/quorvel/Quorvel/data/session.json"), "utf8"));
  assert.deepEqual([String(kept.id), kept.password], [creds.id, creds.password]);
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

// force_disconnect to both sides ends the session; both host again.
async function endSession(creds, sent) {
  pair.service.forceDisconnect(sent.conn);
  const hostConn = pair.service.hostConnection(creds.id);
  if (hostConn) pair.service.forceDisconnect(hostConn);
  await bothBackToHosting(creds);
}

// Runs `fn` in a session of the two copies and leaves both hosting again, with
// the host's screen and the network as they were.
async function inSession(fn) {
  const creds = await readyHost();
  const sent = await connectViewer(creds);
  try {
    await pair.viewer.waitShown("session-panel");
    await pair.host.waitStatus("Connected");
    await fn({ creds, sent });
  } finally {
    await pair.displays.host.clearBlocks();
    pair.net.unblockDirectPath();
    await endSession(creds, sent);
  }
}

// The viewer's canvas shows the host's screen: each quarter's colour at the
// same spot of the picture, read from the viewer's X screen.
async function viewerShowsHostScreen(blocks, timeoutMs = 10000) {
  let bad = [];
  await waitFor("the host's screen on the viewer's canvas", async () => {
    const rect = await pair.viewer.screenRect("#remote-view");
    bad = pictureMismatches(pair.displays.viewer.capture(), rect, pair.displays.host, blocks);
    return bad.length === 0;
  }, timeoutMs).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(bad)}`);
  });
}

test("force_disconnect from the service returns each side to hosting", () => check(async () => {
  const creds = await readyHost();
  const sent = await connectViewer(creds);
  await pair.viewer.waitShown("session-panel");
  await pair.host.waitStatus("Connected");
  // the host first: it registers anew under the same ID
  const oldHost = pair.service.hostConnection(creds.id);
  pair.service.forceDisconnect(oldHost);
  await waitFor("the host registered anew", () => {
    const conn = pair.service.hostConnection(creds.id);
    return conn && conn !== oldHost && !conn.closed;
  }, 15000);
  await pair.host.waitStatus("Ready");
  assert.equal(await pair.host.text("#host-ready-text"), "Ready");
  // then the viewer, left in its session view by the host's going
  await pair.viewer.waitStatus("Disconnected");
  assert.equal(await pair.viewer.shown("session-panel"), true);
  pair.service.forceDisconnect(sent.conn);
  await bothBackToHosting(creds);
}));

test("a restriction the host cannot apply ends the viewer's session before any picture goes out", () => check(async () => {
  const creds = await readyHost();
  const oldHost = pair.service.hostConnection(creds.id);
  // A site without a scheme: the host cannot open the site window.
  pair.service.script.allowedSites = ["a.example"];
  // Only what the viewer shows from here on counts.
  const shownBefore = await pair.viewer.eval("(window.__statusSeen || []).length");
  try {
    const sent = await connectViewer(creds);
    await pair.viewer.waitShown("session-panel");
    await pair.viewer.waitStatus("Disconnected", 20000);
    await pair.host.waitStatus("Site window failed", 20000);
    assert.equal(await pair.host.text("#host-ready-text"), "Ready");
    const again = pair.service.hostConnection(creds.id);
    assert.ok(again && again !== oldHost && !again.closed, "the host registered anew");
    // No picture of the host reached the viewer, by either road.
    const seen = (await pair.viewer.eval("window.__statusSeen")).slice(shownBefore);
    assert.ok(!seen.includes("Connected — screen live"), JSON.stringify(seen));
    assert.equal(await pair.viewer.eval(`document.getElementById("wait-screen").classList.contains("hidden")`), false);
    const fromHost = pair.service.received().filter(({ conn }) => conn === oldHost || conn === again);
    assert.deepEqual(fromHost.map(({ msg }) => msg.type).filter((t) => ["offer", "relay_frame"].includes(t)), []);
    pair.service.forceDisconnect(sent.conn);
    pair.service.forceDisconnect(again);
    await bothBackToHosting(creds);
  } finally {
    pair.service.script.allowedSites = undefined;
  }
}));

// Closed by the host user (the window manager's Alt+F4) or minimised on
// the host: either way the viewer loses its session, with
// another program's window titled like the site window lying above it.
for (const [how, end] of [
  ["closed", (host, site) => {
    host.run("xdotool", ["windowactivate", "--sync", site]);
    host.run("xdotool", ["key", "alt+F4"]);
  }],
  ["minimised", (host, site) => host.run("xdotool", ["windowminimize", "--sync", site])],
]) {
  test(`a viewer limited to sites loses its session when the site window is ${how}; the host is Ready again`, () => check(async () => {
    const creds = await readyHost();
    const oldHost = pair.service.hostConnection(creds.id);
    pair.service.script.allowedSites = ["about:blank", "https://a.example"];
    const shownBefore = await pair.viewer.eval("(window.__statusSeen || []).length");
    const host = pair.displays.host;
    try {
      const sent = await connectViewer(creds);
      await pair.viewer.waitShown("session-panel");
      const site = await waitFor("the site window", () =>
        host.run("xdotool", ["search", "--onlyvisible", "--name", "^Quorvel Site"]).trim().split("\n")[0] || null, 20000);
      const lookalike = await host.recordInput({ x: 100, y: 100, width: 300, height: 200, name: "Quorvel Site: my bank - Mail" });
      end(host, site);
      await waitFor("the viewer told", async () =>
        (await pair.viewer.eval("window.__statusSeen")).slice(shownBefore).includes("Disconnected"), 20000);
      await waitFor("the host registered anew", () => {
        const again = pair.service.hostConnection(creds.id);
        return again && again !== oldHost && !again.closed;
      }, 20000);
      await pair.host.waitStatus("Ready", 20000);
      assert.equal(host.run("xdotool", ["search", "--name", "^Quorvel Site —"]), "", "the site window closed");
      assert.deepEqual(lookalike.events(), []);
      pair.service.forceDisconnect(sent.conn);
      await bothBackToHosting(creds);
    } finally {
      pair.service.script.allowedSites = undefined;
      await host.clearBlocks();
    }
  }));
}

// Runs `fn` in a session on the direct path ("HD ready"). Now and then the web
// view never opens the direct path on these links (both sides then fall back to
// the backup stream, as they should); such a session is ended and one more is
// made before the check counts as failed.
async function inHdSession(fn) {
  for (let attempt = 1; ; attempt++) {
    let reached = false;
    await inSession(async (session) => {
      try {
        await pair.viewer.waitStatus("HD ready", 15000);
      } catch (e) {
        if (attempt >= 2) throw e;
        return;
      }
      reached = true;
      await fn(session);
    });
    if (reached) return;
  }
}

test("the viewer reaches HD ready and its canvas shows the host's screen", () => check(() => inHdSession(async () => {
  const blocks = await pair.displays.host.drawQuarters();
  await viewerShowsHostScreen(blocks);
})));

test("with the direct path cut the session falls back to the backup stream and frames still arrive", () => check(async () => {
  pair.net.blockDirectPath();
  await inSession(async () => {
    const blocks = await pair.displays.host.drawQuarters();
    await pair.viewer.waitStatus("Backup stream (slow)", 12000);
    await viewerShowsHostScreen(blocks);
    assert.ok(pair.service.received("relay_frame").length > 0, "frames came over the service's relay");
  });
}));

test("a click and typing on the viewer's canvas arrive on the host's display", () => check(() => inHdSession(async () => {
  const witness = await pair.displays.host.recordInput({ x: 200, y: 150, width: 400, height: 300 });
  const [hx, hy] = [witness.x + 150, witness.y + 100];
  const [vx, vy] = await pair.viewerPointFor(hx, hy);
  const viewerDisplay = pair.displays.viewer;
  viewerDisplay.run("xdotool", ["mousemove", String(vx), String(vy), "click", "1"]);
  viewerDisplay.run("xdotool", ["type", "--delay", "30", "qv7"]);
  await waitFor("the click and the keys on the host", () => witness.events().filter((e) => e.type === "key").length >= 3, 5000)
    .catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(witness.events())}`);
    });
  const events = witness.events();
  const click = events.find((e) => e.type === "button");
  assert.equal(click?.button, 1);
  // the picture is scaled: a viewer pixel covers more than one host pixel
  const slack = Math.ceil(pair.displays.host.width / (await pair.viewer.screenRect("#remote-view")).width) + 1;
  assert.ok(Math.abs(click.x - hx) <= slack && Math.abs(click.y - hy) <= slack, `click at ${click.x},${click.y}, wanted ${hx},${hy}`);
  assert.deepEqual(events.filter((e) => e.type === "key").map((e) => e.key), ["q", "v", "7"]);
})));

test("clipboard text crosses from the host's display to the viewer's and back", () => check(() => inHdSession(async () => {
  await pair.displays.host.setClipboard("from the host ✓");
  await waitFor("the host's text on the viewer", () => pair.displays.viewer.clipboard() === "from the host ✓", 5000);
  await pair.displays.viewer.setClipboard("and back again");
  await waitFor("the viewer's text on the host", () => pair.displays.host.clipboard() === "and back again", 5000);
})));

test("the text cursor over a text field on the host shows on the viewer's canvas", () => check(() => inHdSession(async () => {
  // the host's own page has text fields: its pointer over one shows the text cursor there
  const field = await pair.host.screenRect("#remote-id");
  const [vx, vy] = await pair.viewerPointFor(Math.round(field.x + field.width / 2), Math.round(field.y + field.height / 2));
  pair.displays.viewer.run("xdotool", ["mousemove", String(vx), String(vy)]);
  const cursor = () => pair.viewer.eval("getComputedStyle(document.getElementById('remote-view')).cursor");
  await waitFor("the text cursor on the viewer", async () => (await cursor()) === "text", 5000).catch(async (e) => {
    throw new Error(`${e.message} (it is "${await cursor()}")`);
  });
})));

test("a file sent from the viewer lands byte for byte in the host's download folder", () => check(() => inHdSession(async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-send-"));
  try {
    // several chunks and a progress point, with every byte value
    const bytes = crypto.randomBytes(300000);
    const file = path.join(dir, "report 1.bin");
    fs.writeFileSync(file, bytes);
    await pair.viewer.pickFile("#file-input", file);
    const landed = path.join(pair.host.downloads, "report 1.bin");
    await waitFor("the file in the host's download folder", () => fs.existsSync(landed) && fs.statSync(landed).size === bytes.length, 15000);
    assert.ok(fs.readFileSync(landed).equals(bytes), "the same bytes");
    await pair.viewer.waitStatus("Sent file: report 1.bin");
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
})));

// The codecs of the frames the host's capture announces from now on.
async function watchHostCodecs() {
  await pair.host.eval(`(() => {
    window.__codecs = [];
    if (!window.__codecsWatched) {
      window.__codecsWatched = true;
      window.__QUORVEL__.listen("host-frame-ready", (e) => window.__codecs.push(e.payload.codec));
    }
    return true;
  })()`);
  return async (atLeast = 5) => {
    await waitFor(`${atLeast} frames captured on the host`, async () => (await pair.host.eval("window.__codecs.length")) >= atLeast, 10000);
    return [...new Set(await pair.host.eval("window.__codecs"))];
  };
}

test("after the viewer leaves, the host stays Ready on H.264 capture and the next viewer gets H.264 again", () => check(async () => {
  for (const round of ["first", "next"]) {
    await inHdSession(async () => {
      await pair.displays.host.drawQuarters();
      const codecs = await watchHostCodecs();
      assert.deepEqual(await codecs(), ["h264"], `the ${round} viewer's frames`);
      if (round === "next") return;
      await pair.viewer.click("#btn-rd-toggle");
      await pair.viewer.click("#btn-disconnect");
      await pair.host.waitStatus("Ready");
      // the link of the viewer who left has closed by now on both sides
      await new Promise((r) => setTimeout(r, 8000));
      assert.equal(await pair.host.text("#status"), "Ready");
      assert.equal(await pair.host.text("#host-ready-text"), "Ready");
      const idle = await watchHostCodecs();
      assert.deepEqual(await idle(), ["h264"], "the idle host's capture");
    });
  }
}));

// The page (renderer) processes of the program `pid`: children of its zygote,
// which keep the zygote's command line.
function rendererPids(pid) {
  const procs = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const cmdline = fs.readFileSync(`/proc/${entry}/cmdline`, "utf8");
      procs.set(Number(entry), { ppid: Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]), cmdline });
    } catch {
      // gone meanwhile
    }
  }
  const isZygote = (p) => procs.get(p)?.cmdline.includes("--type=zygote");
  return [...procs].filter(([, p]) => isZygote(p.ppid) && procs.get(p.ppid).ppid === pid).map(([p]) => p);
}

test("a host page whose renderer process is killed is loaded again and registers again", () => check(async () => {
  const creds = await readyHost();
  const registrations = () => pair.service.received("register_host").filter((r) => r.msg.id === creds.id).length;
  const before = registrations();
  const renderers = rendererPids(pair.host.program.proc.pid);
  assert.ok(renderers.length > 0, "the host copy has a renderer process");
  for (const pid of renderers) process.kill(pid, "SIGKILL");
  await waitFor("the host registered again", () => registrations() > before, 30000);
  assert.ok(pair.host.program.proc.exitCode === null, "the program kept running");
  await waitFor("the new registration open", () => {
    const conn = pair.service.hostConnection(creds.id);
    return conn && !conn.closed;
  }, 10000);
}));
