// Starts the real program (built with the test page) under the test's X
// server and connects to its page over the DevTools protocol.
import { spawn, execFileSync } from "node:child_process";
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Cdp } from "./cdp.js";

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
// The release build: under ASan, Qt WebEngine deadlocks now and then inside the
// sanitizer's allocator at start-up, so the program tests use the release build.
const BUILD_DIR = process.env.QUORVEL_PROGRAM_BUILD_DIR ?? path.join(ROOT, "build/release");
export const TEST_PAGE_PROGRAM = path.join(BUILD_DIR, "quorvel_test_page");
export const RELEASE_PROGRAM = path.join(BUILD_DIR, "quorvel");
export const RESULTS_DIR = path.join(ROOT, "test-results");

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// spawn, with the process tied to this test process: it is sent SIGTERM when
// this one ends, however that ends (a test that skips its clean-up, a crash,
// a kill), so no server or program outlives its test. setpriv hands over to
// the command itself (same process id); the tie holds across its execs.
export function spawnTied(cmd, args, options) {
  return spawn("setpriv", ["--pdeathsig", "TERM", "--", cmd, ...args], options);
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on("error", reject);
  });
}

export async function waitFor(what, fn, timeoutMs = 20000, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    // A hung try gives up at the deadline; its timer must not outlive the
    // try, or it keeps the test process alive.
    let timer;
    const deadline = new Promise((r) => (timer = setTimeout(() => r(null), Math.max(1000, end - Date.now()))));
    try {
      const v = await Promise.race([fn(), deadline]);
      if (v) return v;
    } catch (e) {
      last = e;
    } finally {
      clearTimeout(timer);
    }
    await sleep(stepMs);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
}

// Homes outlive their program (a test may start it again on the same home):
// each goes when the test process ends.
const homes = new Set();
process.once("exit", () => {
  for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
});

// A home folder of the test's own, so nothing touches the real user's files.
export function makeHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-e2e-"));
  homes.add(home);
  fs.mkdirSync(path.join(home, "bin"));
  // A remote restart asked of a test copy must never reach the machine.
  fs.writeFileSync(path.join(home, "bin", "shutdown"), "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/shutdown.log\"\n", { mode: 0o755 });
  return home;
}

export const TEST_SETTINGS = {
  QUORVEL_SIGNALING_URL: "ws://127.0.0.1:9/ws",
  QUORVEL_SIGNALING_FALLBACK_URL: "ws://127.0.0.1:10",
  QUORVEL_API_URL: "http://127.0.0.1:11",
  QUORVEL_ICE_SERVERS: '[{"urls":["stun:127.0.0.1:3478"]}]',
};

export class Program {
  // `program`: the executable; `wrap(cmd, args)` gives the command line that
  // runs it (e.g. inside a network namespace); `debugBind` is where its DevTools
  // endpoint listens and `debugHost` where the test reaches it; `display` its X
  // server; `settings` the endpoint settings; `ready` an expression that is true
  // once its page has started.
  static async start({
    args = [], home = makeHome(), env = {}, program = TEST_PAGE_PROGRAM, wrap = null,
    debugBind = "127.0.0.1", debugHost = "127.0.0.1", display = process.env.DISPLAY, settings = TEST_SETTINGS,
    ready = "!!window.pageState",
  } = {}) {
    if (!display) throw new Error("DISPLAY is not set: the program tests need an X server");
    const port = await freePort();
    const line = wrap ? wrap(program, args) : { cmd: program, args };
    const proc = spawnTied(line.cmd, line.args, {
      env: {
        ...process.env,
        ...settings,
        DISPLAY: display,
        HOME: home,
        XDG_CONFIG_HOME: path.join(home, ".config"),
        XDG_DATA_HOME: path.join(home, ".local/share"),
        XDG_RUNTIME_DIR: home,
        PATH: `${path.join(home, "bin")}:${process.env.PATH}`,
        QTWEBENGINE_REMOTE_DEBUGGING: `${debugBind}:${port}`,
        // Qt WebEngine's own teardown trips ASan's new/delete size check (inside
        // the library, not ours); leaks are checked by the native suites.
        ASAN_OPTIONS: "detect_leaks=0:new_delete_type_mismatch=0",
        ...env,
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    const started = new Program(proc, port, home, { debugHost, display });
    try {
      await started.connect(ready);
    } catch (e) {
      await started.stop();
      throw new Error(`${e.message}\nprogram output:\n${started.output.slice(-4000)}`);
    }
    return started;
  }

  constructor(proc, port, home, { debugHost = "127.0.0.1", display = process.env.DISPLAY } = {}) {
    this.proc = proc;
    this.port = port;
    this.home = home;
    this.debugHost = debugHost;
    this.display = display;
    this.output = "";
    proc.stdout.on("data", (d) => (this.output += d));
    proc.stderr.on("data", (d) => (this.output += d));
    this.exited = new Promise((resolve) => proc.on("exit", (code, signal) => resolve({ code, signal })));
  }

  async connect(ready = "!!window.pageState") {
    const target = await waitFor("the page target", async () => {
      const list = await (await fetch(`http://${this.debugHost}:${this.port}/json`)).json();
      return list.find((t) => t.type === "page" && t.url.startsWith("quorvel://localhost/"));
    }, 60000);
    this.cdp = await Cdp.connect(target.webSocketDebuggerUrl);
    await waitFor("the page to start", () => this.cdp.evaluate(ready), 30000);
  }

  // Runs `expr` (a promise) in the page; gives {ok, value} or {ok:false, error}.
  async call(expr) {
    return this.cdp.evaluate(
      `Promise.resolve().then(() => ${expr}).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))`,
    );
  }

  invoke(cmd, args) {
    return this.call(`window.__QUORVEL__.invoke(${JSON.stringify(cmd)}${args === undefined ? "" : `, ${JSON.stringify(args)}`})`);
  }

  // The program's top-level X window (found by its process id).
  async window() {
    return waitFor("the program's window", () => {
      const ids = x("xdotool", ["search", "--onlyvisible", "--pid", String(this.proc.pid)], this.display).split("\n").filter(Boolean);
      for (const id of ids) {
        const info = windowInfo(id, this.display);
        if (info.width > 100) return info;
      }
      return null;
    });
  }

  async stop() {
    this.cdp?.close();
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      this.proc.kill("SIGTERM");
      const timer = setTimeout(() => this.proc.kill("SIGKILL"), 5000);
      await this.exited;
      clearTimeout(timer);
    }
  }
}

export function x(cmd, args, display = process.env.DISPLAY) {
  try {
    return execFileSync(cmd, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, DISPLAY: display } });
  } catch (e) {
    return e.stdout ?? "";
  }
}

export function windowInfo(id, display = process.env.DISPLAY) {
  const info = x("xwininfo", ["-id", id], display);
  const num = (label) => Number((info.match(new RegExp(`${label}:\\s+(-?\\d+)`)) ?? [])[1]);
  const props = x("xprop", ["-id", id, "_NET_WM_STATE", "_NET_FRAME_EXTENTS", "WM_NAME", "_NET_WM_NAME"], display);
  const name = (props.match(/_NET_WM_NAME\(UTF8_STRING\) = "(.*)"/) ?? props.match(/WM_NAME\(\w+\) = "(.*)"/) ?? [])[1];
  return {
    id,
    x: num("Absolute upper-left X"),
    y: num("Absolute upper-left Y"),
    width: num("Width"),
    height: num("Height"),
    state: props.match(/_NET_WM_STATE\(ATOM\) = (.*)/)?.[1] ?? "",
    frame: props.match(/_NET_FRAME_EXTENTS\(CARDINAL\) = (.*)/)?.[1] ?? "",
    name,
  };
}

// A picture of the whole X screen, as the user would see it.
export function screenshot(name) {
  fs.mkdirSync(RESULTS_DIR, { recursive: true });
  const file = path.join(RESULTS_DIR, name);
  execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-f", "x11grab", "-i", process.env.DISPLAY, "-frames:v", "1", file]);
  return file;
}

// What the X server holds down of the program's input (XTest, as the host
// injects it): the keycodes of pressed keys and the numbers of pressed buttons.
export function heldInput(display = process.env.DISPLAY) {
  const held = (device, kind) =>
    [...x("xinput", ["query-state", device], display).matchAll(new RegExp(`${kind}\\[(\\d+)\\]=down`, "g"))].map((m) => Number(m[1]));
  return { keys: held("Virtual core XTEST keyboard", "key"), buttons: held("Virtual core XTEST pointer", "button") };
}

// Has the program press Ctrl and the left button, as a viewer would (the
// press at the middle of what is captured: in a restricted session a press
// needs a place in the window), and waits until the X server holds both.
export async function holdCtrlAndButton(program, display = process.env.DISPLAY) {
  for (const event of [{ type: "key_down", key: "Control" }, { type: "mouse_down", button: "left", x: 0.5, y: 0.5 }]) {
    assert.deepEqual(await program.invoke("inject_input", { event }), { ok: true, value: null });
  }
  return waitFor("Ctrl and the left button held", () => {
    const held = heldInput(display);
    return held.keys.length === 1 && held.buttons.includes(1) ? held : null;
  }, 5000);
}
