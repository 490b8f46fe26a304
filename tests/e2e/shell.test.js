// The real program with the test page, under the test's X server and window
// manager: the window, the page bridge, the clipboard, events, window operations, the app's
// own origin, storage across runs and the URL opener.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { Program, ROOT, TEST_PAGE_PROGRAM, TEST_SETTINGS, heldInput, holdCtrlAndButton, makeHome, screenshot, sleep, waitFor, windowInfo, x } from "./support/program.js";
import { Cdp } from "./support/cdp.js";
import { TestNetwork } from "./support/netns.js";

describe("main window", () => {
  let program;
  before(async () => {
    program = await Program.start();
  });
  after(() => program?.stop());

  test("opens one frameless 900×720 window titled Quorvel with the embedded page", async () => {
    const win = await program.window();
    assert.equal(win.name, "Quorvel");
    assert.equal(win.width, 900);
    assert.equal(win.height, 720);
    // No frame from the window manager: the page draws its own title bar.
    assert.match(win.frame, /^0, 0, 0, 0$/);

    const state = await program.cdp.evaluate("window.pageState");
    assert.deepEqual(state, {
      bridgeAtStart: true,
      serverWs: TEST_SETTINGS.QUORVEL_SIGNALING_URL,
      serverApi: TEST_SETTINGS.QUORVEL_API_URL,
      greeting: "hello from a nested module",
    });
    assert.equal(
      await program.cdp.evaluate("window.isSecureContext && typeof VideoDecoder === 'function' && !!navigator.clipboard"),
      true,
    );
    const shot = screenshot("shell-main-window.png");
    assert.ok(fs.statSync(shot).size > 1000);
    const page = await program.cdp.send("Page.captureScreenshot", { format: "png" });
    fs.writeFileSync(path.join(path.dirname(shot), "shell-main-page.png"), Buffer.from(page.data, "base64"));
  });

  test("cannot be made smaller than 720×560", async () => {
    const win = await program.window();
    x("xdotool", ["windowsize", win.id, "300", "200"]);
    await sleep(500);
    const after = windowInfo(win.id);
    assert.ok(after.width >= 720 && after.height >= 560, `${after.width}×${after.height}`);
    x("xdotool", ["windowsize", win.id, "900", "720"]);
  });
});

describe("host-only switch", () => {
  for (const [args, title] of [
    [["--host-only"], "Quorvel Host"],
    [["x", "--headless-host"], "Quorvel Host"],
    [["--HOST-ONLY", "-host-only", "--host-only=1"], "Quorvel"],
  ]) {
    test(`${args.join(" ")} gives the title "${title}"`, async () => {
      const program = await Program.start({ args });
      try {
        const win = await waitFor("the title", async () => {
          const w = await program.window();
          return w.name === title ? w : null;
        }, 5000).catch(async () => program.window());
        assert.equal(win.name, title);
      } finally {
        await program.stop();
      }
    });
  }
});

// The README's first command, as a new user runs it: it installs what is
// missing, builds the whole release preset and starts the program from there.
describe("the run command", () => {
  test("scripts/run.sh --host-only opens the program's own page in a window titled Quorvel Host", async () => {
    const program = await Program.start({
      program: path.join(ROOT, "scripts/run.sh"),
      args: ["--host-only"],
      ready: "document.readyState === 'complete' && !!document.getElementById('status')",
    });
    try {
      const win = await waitFor("the host-only title", async () => {
        const w = await program.window();
        return w.name === "Quorvel Host" ? w : null;
      }, 10000);
      assert.ok(win.width > 100 && win.height > 100, `${win.width}×${win.height}`);
      // The script execs the program: the pid the test started is the program's.
      assert.match(fs.readlinkSync(`/proc/${program.proc.pid}/exe`), /build\/release\/quorvel$/);
    } finally {
      await program.stop();
    }
  });
});

describe("page bridge", () => {
  let program;
  before(async () => {
    program = await Program.start();
  });
  after(() => program?.stop());

  test("answers commands and refuses bad names and arguments with the exact texts", async () => {
    const cases = [
      ["Start_Host", {}, { ok: false, error: "Command Start_Host not found" }],
      ["start_host ", {}, { ok: false, error: "Command start_host  not found" }],
      [
        "set_api_url",
        {},
        {
          ok: false,
          error: "invalid args `url` for command `set_api_url`: command set_api_url missing required key url",
        },
      ],
      [
        "set_capture_jpeg_only",
        { enabled: "yes" },
        {
          ok: false,
          error: 'invalid args `enabled` for command `set_capture_jpeg_only`: invalid type: string "yes", expected a boolean',
        },
      ],
      [
        "set_pointer",
        { x: 0.5 },
        { ok: false, error: "invalid args `y` for command `set_pointer`: command set_pointer missing required key y" },
      ],
      ["set_api_url", { url: "http://127.0.0.1:12/" }, { ok: true, value: "http://127.0.0.1:12/" }],
      ["get_api_url", undefined, { ok: true, value: "http://127.0.0.1:12/" }],
    ];
    for (const [cmd, args, expected] of cases) {
      assert.deepEqual(await program.invoke(cmd, args), expected, cmd);
    }
    assert.deepEqual(await program.call(`window.__QUORVEL__.invoke("set_api_url", new Uint8Array([1, 2]))`), {
      ok: false,
      error:
        "invalid args `url` for command `set_api_url`: command set_api_url expected a value for key url but the IPC call used a bytes payload",
    });
    // Arguments that read reach the command's own body.
    for (const [cmd, args] of [
      ["open_restricted_site", { allowedSites: null }],
      ["set_pointer", { x: 1, y: 0 }],
      ["get_cursor_shape", { any: [1, 2, 3] }],
    ]) {
      const r = await program.invoke(cmd, args);
      assert.ok(r.ok || !String(r.error).startsWith("invalid args"), `${cmd}: ${JSON.stringify(r)}`);
    }
  });

  test("session and device commands answer compact JSON in order", async () => {
    const session = await program.cdp.evaluate(`window.__QUORVEL__.invoke("set_signaling_url", { url: "" })`);
    assert.deepEqual(Object.keys(session), ["id", "password", "signaling_url"]);
    assert.match(session.id, /^\d{9}$/);
    assert.equal(session.signaling_url, "");
    const info = await program.cdp.evaluate(`window.__QUORVEL__.invoke("get_device_info")`);
    assert.deepEqual(Object.keys(info), ["device_id", "public_key_b64", "mac_address"]);
    assert.match(info.device_id, /^[0-9a-f]{64}$/);
    const sig = await program.cdp.evaluate(`window.__QUORVEL__.invoke("sign_device_challenge", { challenge: "abc" })`);
    assert.match(sig, /^[A-Za-z0-9_-]{86}$/);
    const fresh = await program.cdp.evaluate(`window.__QUORVEL__.invoke("regenerate_session")`);
    assert.notEqual(fresh.id + fresh.password, session.id + session.password);
    const saved = JSON.parse(fs.readFileSync(path.join(program.home, ".config/quorvel/Quorvel/data/session.json")));
    assert.equal(saved.id, fresh.id);
  });

  test("asynchronous commands answer from their task while synchronous ones go on", async () => {
    const r = await program.cdp.evaluate(`(async () => {
      const b = window.__QUORVEL__;
      const order = [];
      const slow = b.invoke("check_update_available").then(() => order.push("async"), () => order.push("async"));
      const fast = b.invoke("get_api_url").then(() => order.push("sync"));
      await Promise.all([slow, fast]);
      return order.sort();
    })()`);
    assert.deepEqual(r, ["async", "sync"]);
  });

  test("version, and the updater answers through its plug-in", async () => {
    assert.deepEqual(await program.call("window.__QUORVEL__.app.getVersion()"), { ok: true, value: "0.1.6" });
    const check = await program.call("window.__QUORVEL__.updater.check()");
    assert.equal(typeof (check.ok ? check.value : check.error), check.ok ? typeof check.value : "string");
  });

  test("the bridge object cannot be replaced by the page", async () => {
    const r = await program.cdp.evaluate(`(() => { try { window.__QUORVEL__ = {}; } catch (e) {} 
      return typeof window.__QUORVEL__.invoke === "function" && Object.isFrozen(window.__QUORVEL__); })()`);
    assert.equal(r, true);
  });
});

describe("the clipboard", () => {
  let program;
  before(async () => {
    program = await Program.start();
  });
  after(() => program?.stop());

  // Each read with a call made at the same time: whether that call's answer
  // came first, and what the read answered.
  const readsWithOtherCalls = (reads) => program.cdp.evaluate(`(async () => {
    const b = window.__QUORVEL__;
    const out = [];
    for (let i = 0; i < ${reads}; i++) {
      const order = [];
      const read = b.invoke("get_clipboard_text").then((t) => t, (e) => String(e)).then((got) => (order.push("read"), got));
      const other = b.invoke("get_api_url").then(() => order.push("other"));
      const [got] = await Promise.all([read, other]);
      out.push({ got, otherFirst: order[0] === "other" });
    }
    return out;
  })()`);

  test("the text the page copied is read back, and calls made meanwhile are not held behind the reads", async () => {
    // As the home screen's copy button does: the web view now holds the clipboard.
    const text = "ID: 123 456 789\nPassword: k7Qm2x";
    assert.deepEqual(await program.call(`navigator.clipboard.writeText(${JSON.stringify(text)}).then(() => "copied")`),
      { ok: true, value: "copied" });
    await waitFor("the copied text on the clipboard", () => x("xclip", ["-selection", "clipboard", "-o"]) === text);
    const reads = await readsWithOtherCalls(5);
    assert.deepEqual(reads.map((r) => r.got), Array(5).fill(text));
    assert.ok(reads.some((r) => r.otherFirst), JSON.stringify(reads));
  });

  test("while a read waits for another program's endless text, other calls are answered", async (t) => {
    const owner = spawn(path.join(path.dirname(TEST_PAGE_PROGRAM), "quorvel_test_clipboard_owner"), [], {
      env: { ...process.env, DISPLAY: program.display },
      stdio: ["ignore", "pipe", "inherit"],
    });
    const ended = new Promise((resolve) => owner.on("exit", resolve));
    t.after(() => {
      owner.kill("SIGTERM");
      return ended;
    });
    await new Promise((resolve, reject) => {
      owner.stdout.on("data", (d) => String(d).includes("ready") && resolve());
      owner.on("exit", (code) => reject(new Error(`the clipboard owner ended (${code})`)));
    });
    const r = await program.cdp.evaluate(`(async () => {
      const b = window.__QUORVEL__;
      const order = [];
      const read = b.invoke("get_clipboard_text").then((t) => t, (e) => String(e)).then((got) => (order.push("read"), got));
      for (let i = 0; i < 3; i++) {
        await b.invoke("get_api_url");
        order.push("other");
      }
      return { got: await read, order };
    })()`);
    assert.deepEqual(r, {
      got: "clipboard read failed: The native clipboard is not accessible due to being held by another party.",
      order: ["other", "other", "other", "read"],
    });
  });
});

describe("window operations and events", () => {
  let program;
  before(async () => {
    program = await Program.start();
  });
  after(() => program?.stop());

  const isMaximized = () => program.cdp.evaluate("window.__QUORVEL__.window.isMaximized()");

  test("maximise toggles, resize notices reach listeners until unlistened, fullscreen", async () => {
    await program.cdp.evaluate(`(async () => {
      window.resizes = [];
      window.unlistenResize = await window.__QUORVEL__.window.onResized((e) => window.resizes.push(e));
      const other = await window.__QUORVEL__.listen("some-event", () => {});
      return typeof other;
    })()`);
    assert.equal(await isMaximized(), false);
    await program.cdp.evaluate("window.__QUORVEL__.window.toggleMaximize()");
    await waitFor("maximised", isMaximized, 5000);
    const resize = await waitFor("a resize notice", () => program.cdp.evaluate("window.resizes.at(-1)"));
    assert.equal(resize.event, "quorvel://resize");
    assert.ok(resize.payload.width > 900, JSON.stringify(resize));
    await program.cdp.evaluate("window.__QUORVEL__.window.toggleMaximize()");
    await waitFor("restored", async () => !(await isMaximized()), 5000);

    await program.cdp.evaluate("window.unlistenResize(); window.resizes.length = 0; null");
    await program.cdp.evaluate("window.__QUORVEL__.window.setFullscreen(true)");
    const win = await program.window();
    await waitFor("fullscreen", () => windowInfo(win.id).state.includes("_NET_WM_STATE_FULLSCREEN"), 5000);
    assert.equal(await program.cdp.evaluate("window.resizes.length"), 0);
    await program.cdp.evaluate("window.__QUORVEL__.window.setFullscreen(false)");
    await waitFor("not fullscreen", () => !windowInfo(win.id).state.includes("_NET_WM_STATE_FULLSCREEN"), 5000);
  });

  test("a double click on the drag region toggles maximise once", async () => {
    await waitFor("restored", async () => !(await isMaximized()), 5000);
    const press = (type, clickCount) =>
      program.cdp.send("Input.dispatchMouseEvent", { type, x: 200, y: 20, button: "left", clickCount });
    await press("mousePressed", 1);
    await press("mouseReleased", 1);
    await press("mousePressed", 2);
    await press("mouseReleased", 2);
    await sleep(1000);
    assert.equal(await isMaximized(), true);
    await program.cdp.evaluate("window.__QUORVEL__.window.toggleMaximize()");
    await waitFor("restored", async () => !(await isMaximized()), 5000);
  });

  test("dragging the title bar moves the window", async () => {
    const win = await program.window();
    const before = windowInfo(win.id);
    x("xdotool", ["mousemove", String(before.x + 300), String(before.y + 20)]);
    await sleep(200);
    x("xdotool", ["mousedown", "1"]);
    await sleep(300);
    for (let i = 1; i <= 10; i++) {
      x("xdotool", ["mousemove", String(before.x + 300 + i * 8), String(before.y + 20 + i * 6)]);
      await sleep(30);
    }
    x("xdotool", ["mouseup", "1"]);
    const moved = await waitFor("the window to move", () => {
      const now = windowInfo(win.id);
      return now.x !== before.x || now.y !== before.y ? now : null;
    }, 3000);
    assert.ok(moved.x > before.x, `${before.x} -> ${moved.x}`);
  });

  test("Ctrl with the wheel or plus does not zoom the page", async () => {
    const win = await program.window();
    const now = windowInfo(win.id);
    x("xdotool", ["mousemove", String(now.x + 400), String(now.y + 300)]);
    await program.cdp.evaluate(`window.wheels = 0; addEventListener("wheel", () => window.wheels++); null`);
    x("xdotool", ["keydown", "ctrl"]);
    x("xdotool", ["click", "4"]);
    x("xdotool", ["click", "4"]);
    x("xdotool", ["keyup", "ctrl"]);
    x("xdotool", ["key", "ctrl+plus"]);
    await waitFor("the wheel events", () => program.cdp.evaluate("window.wheels >= 2"), 3000);
    await sleep(500);
    assert.equal(await program.cdp.evaluate("window.devicePixelRatio"), 1);
  });

  test("minimise", async () => {
    const win = await program.window();
    await program.cdp.evaluate("window.__QUORVEL__.window.minimize()");
    await waitFor("hidden", () => windowInfo(win.id).state.includes("_NET_WM_STATE_HIDDEN"), 5000);
  });
});

// An expression that speaks the web channel's protocol by hand, as a hostile
// page could: each of `calls` ([kind, name, argument text]) goes to the
// bridge, and the answers come back in order, or "no transport".
function rawChannelCalls(calls) {
  return `new Promise((resolve) => {
    if (typeof qt === "undefined" || !qt.webChannelTransport) return resolve("no transport");
    const calls = ${calls};
    const t = qt.webChannelTransport;
    const got = [];
    t.onmessage = (m) => {
      const msg = JSON.parse(m.data);
      if (msg.type === 10 && msg.id === 0) {
        const obj = msg.data.quorvel;
        const method = obj.methods.find((m) => m[0] === "call")[1];
        const signal = obj.signals.find((s) => s[0] === "answered")[1];
        t.send(JSON.stringify({ type: 7, object: "quorvel", signal }));
        calls.forEach(([kind, name, args], i) =>
          t.send(JSON.stringify({ type: 6, object: "quorvel", method, args: [i + 1, kind, name, args], id: i + 1 })));
      } else if (msg.type === 1) {
        got.push(msg.args);
        if (got.length === calls.length) resolve(got);
      }
    };
    t.send(JSON.stringify({ type: 3, id: 0 }));
    // Answers end the wait; a loaded machine takes seconds over the 17 MB text.
    setTimeout(() => resolve(got), 12000);
  })`;
}

// A text of arrays nested 300,000 deep (600 kB): enough to overflow the
// stack of anything that walks it recursively.
const DEEP_ARGS = `"[".repeat(300000) + "]".repeat(300000)`;

describe("origins", () => {
  let program;
  let server;
  let foreignUrl;
  before(async () => {
    server = http.createServer((req, res) => {
      res.writeHead(200, { "content-type": "text/html" });
      res.end("<!doctype html><title>foreign</title><p>another origin</p>");
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    foreignUrl = `http://127.0.0.1:${server.address().port}/`;
    program = await Program.start();
  });
  after(async () => {
    await program?.stop();
    server?.close();
  });

  test("an unknown path of the app's origin shows the index", async () => {
    await program.cdp.send("Page.navigate", { url: "quorvel://localhost/no/such/page" });
    await waitFor("the index", async () => (await program.cdp.evaluate("document.title")) === "Quorvel test page");
    assert.equal(await program.cdp.evaluate("location.pathname"), "/no/such/page");
    assert.equal(await program.cdp.evaluate("typeof window.__QUORVEL__"), "object");
  });

  test("a page of another origin gets no bridge, and its raw channel calls are refused", async () => {
    await program.cdp.send("Page.navigate", { url: foreignUrl });
    await waitFor("the foreign page", async () => (await program.cdp.evaluate("document.title")) === "foreign");
    assert.equal(await program.cdp.evaluate("typeof window.__QUORVEL__"), "undefined");
    // Speak the web channel's protocol by hand, as a hostile page could.
    const answers = await program.cdp.evaluate(rawChannelCalls(`[["invoke", "get_session_info", "{}"],
      ["window", "setFullscreen", "{}"], ["app", "getVersion", "{}"]]`));
    if (answers !== "no transport") {
      assert.equal(answers.length, 3, JSON.stringify(answers));
      for (const [, ok, text] of answers) {
        assert.equal(ok, false);
        assert.match(text, /not allowed on window main, URL: http:\/\/127\.0\.0\.1/);
      }
    }
    const win = await program.window();
    assert.ok(!windowInfo(win.id).state.includes("_NET_WM_STATE_FULLSCREEN"));
  });

  test("a deeply nested argument is refused unread from another origin and with a clear error from ours", async () => {
    await program.cdp.send("Page.navigate", { url: foreignUrl });
    await waitFor("the foreign page", async () => (await program.cdp.evaluate("document.title")) === "foreign");
    const foreign = await program.cdp.evaluate(rawChannelCalls(`[["invoke", "get_session_info", ${DEEP_ARGS}],
      ["window", "setFullscreen", ${DEEP_ARGS}]]`));
    assert.equal(foreign.length, 2, JSON.stringify(foreign));
    for (const [, ok, text] of foreign) {
      assert.equal(ok, false);
      assert.match(text, /not allowed on window main, URL: http:\/\/127\.0\.0\.1/);
    }

    await program.cdp.send("Page.navigate", { url: "quorvel://localhost/" });
    await waitFor("the app's page", () => program.cdp.evaluate("!!window.pageState"));
    const own = await program.cdp.evaluate(rawChannelCalls(`[["invoke", "get_session_info", ${DEEP_ARGS}],
      ["app", "getVersion", "[[[1]]]"], ["app", "getVersion", " ".repeat(17 * 1024 * 1024)]]`));
    assert.deepEqual(own.map(([, ok, text]) => [ok, text]), [
      [false, "invalid arguments for invoke.get_session_info: JSON nested deeper than 64 levels"],
      [true, '"0.1.6"'],
      [false, "invalid arguments for app.getVersion: JSON text of 17825792 bytes is longer than 16777216 bytes"],
    ]);
    assert.equal(program.proc.exitCode, null);
    assert.equal(program.proc.signalCode, null);
  });
});

describe("storage, exit and the URL opener", () => {
  const home = makeHome();
  const opened = path.join(home, "opened.txt");
  // The desktop's URL handler, replaced by one that writes down what it got.
  fs.writeFileSync(path.join(home, "bin/xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`, { mode: 0o755 });

  test("the URL opener opens allowed addresses with the desktop's handler and refuses others", async () => {
    const program = await Program.start({ home });
    try {
      assert.deepEqual(await program.call(`window.__QUORVEL__.opener.openUrl("file:///etc/passwd")`), {
        ok: false,
        error: "Not allowed to open url file:///etc/passwd",
      });
      assert.deepEqual(await program.call(`window.__QUORVEL__.opener.openUrl("https://example.invalid/x?y=1")`), {
        ok: true,
        value: null,
      });
      await program.cdp.evaluate(`document.getElementById("external").click(); null`);
      await waitFor("the opener", () => fs.existsSync(opened) && fs.readFileSync(opened, "utf8").split("\n").length > 2);
      assert.deepEqual(fs.readFileSync(opened, "utf8").trim().split("\n"), [
        "https://example.invalid/x?y=1",
        "https://example.invalid/page",
      ]);
      // The link did not navigate the page away.
      assert.equal(await program.cdp.evaluate("location.href"), "quorvel://localhost/index.html");
    } finally {
      await program.stop();
    }
  });

  test("local storage survives a clean exit, which ends with the page's code", async () => {
    let program = await Program.start({ home });
    await program.cdp.evaluate(`localStorage.setItem("kept", "across runs"); null`);
    program.cdp.evaluate("window.__QUORVEL__.process.exit(7)").catch(() => {});
    const { code } = await program.exited;
    assert.equal(code, 7);
    program = await Program.start({ home });
    try {
      assert.equal(await program.cdp.evaluate(`localStorage.getItem("kept")`), "across runs");
    } finally {
      await program.stop();
    }
  });

  test("downloads land in the download folder under a plain, new name", async () => {
    fs.mkdirSync(path.join(home, "Downloads"), { recursive: true });
    const program = await Program.start({ home });
    try {
      for (let i = 0; i < 2; i++) {
        await program.cdp.evaluate(`(() => {
          const a = document.createElement("a");
          a.href = URL.createObjectURL(new Blob(["data ${i}"]));
          a.download = "../escape.txt";
          document.body.appendChild(a);
          a.click();
          a.remove();
          return null;
        })()`);
        const name = i === 0 ? "escape.txt" : "escape (1).txt";
        await waitFor(name, () => fs.existsSync(path.join(home, "Downloads", name)));
      }
      assert.equal(fs.readFileSync(path.join(home, "Downloads/escape (1).txt"), "utf8"), "data 1");
      assert.ok(!fs.existsSync(path.join(home, "escape.txt")));
    } finally {
      await program.stop();
    }
  });
});

describe("without a home folder", () => {
  // Neither HOME nor the XDG folders name one: the program's files go to its
  // private folder in the temporary folder (which start-up checks or makes
  // owner-only). It runs in a folder of its own, where it may keep its session.
  const tmp = makeHome();
  const mine = path.join(tmp, `quorvel-${process.getuid()}`);
  const workDir = fs.mkdtempSync(path.join(tmp, "work-"));
  const noHome = { HOME: "", XDG_CONFIG_HOME: "", XDG_DATA_HOME: "", TMPDIR: tmp };
  const inWorkDir = (cmd, args) => ({ cmd: "sh", args: ["-c", 'cd "$0" && exec "$@"', workDir, cmd, ...args] });

  test("the web view's storage lies in the private folder, not in a shared one another user made", async () => {
    // Made beforehand by someone else, open to all.
    const shared = path.join(tmp, "quorvel");
    fs.mkdirSync(shared, { mode: 0o777 });
    fs.chmodSync(shared, 0o777);
    fs.chownSync(shared, 65534, 65534);
    const program = await Program.start({ env: noHome, wrap: inWorkDir });
    await program.cdp.evaluate(`localStorage.setItem("recent", "peer"); null`);
    program.cdp.evaluate("window.__QUORVEL__.process.exit(0)").catch(() => {});
    assert.equal((await program.exited).code, 0);
    assert.deepEqual(fs.readdirSync(shared), []);
    assert.ok(fs.readdirSync(path.join(mine, "webview", "storage")).length > 0);
    assert.equal(fs.statSync(mine).mode & 0o777, 0o700);
  });
});

describe("ending on a signal", () => {
  // What a logout, `systemctl stop` or Ctrl+C sends: the program quits as if
  // its window were closed, and lets go of what a viewer held down. Repeats
  // (an impatient Ctrl+C) come while the quit is under way: they may end the
  // program sooner, never before the held input is let go.
  for (const [signal, repeated] of [["SIGTERM", false], ["SIGINT", false], ["SIGINT", true], ["SIGTERM", true]]) {
    const name = repeated ? `${signal} repeated every 5 ms quits and releases` : `${signal} quits normally and releases`;
    test(`${name} held keys and buttons`, async () => {
      const program = await Program.start();
      let gone = false;
      try {
        await holdCtrlAndButton(program);
        program.proc.kill(signal);
        const exited = program.exited.finally(() => (gone = true));
        for (const end = Date.now() + 10000; repeated && !gone && Date.now() < end; ) {
          await sleep(5);
          if (!gone) program.proc.kill(signal);
        }
        const ended = await exited;
        assert.deepEqual(heldInput(), { keys: [], buttons: [] });
        const ends = [{ code: 0, signal: null }];
        if (repeated) ends.push({ code: null, signal });
        assert.ok(ends.some((e) => e.code === ended.code && e.signal === ended.signal), JSON.stringify(ended));
      } finally {
        await program.stop();
        // Whatever the outcome, the next test starts with nothing held.
        x("xdotool", ["keyup", "ctrl", "mouseup", "1"]);
      }
    });
  }
});

describe("restricted-site window", () => {
  const home = makeHome();
  let program;
  let server;
  let port;
  const cdps = [];
  before(async () => {
    server = http.createServer((req, res) => {
      if (req.url === "/file.txt") {
        res.writeHead(200, { "content-type": "text/plain", "content-disposition": "attachment; filename=site.txt" });
        return res.end("from the site");
      }
      res.writeHead(200, { "content-type": "text/html" });
      if (req.url === "/copy") {
        // A click copies the field; the page's copy handler puts its own text instead.
        return res.end(`<!doctype html><title>copy</title><input id="field" value="selected on the site">
          <button id="go" style="position:fixed;left:0;top:40px;width:300px;height:200px">copy</button>
          <iframe id="frame" style="position:fixed;left:0;top:260px;width:300px;height:200px;border:0"></iframe>
          <script>
            const copyOnClick = (doc, button, win) => {
              doc.addEventListener("copy", (e) => { e.clipboardData.setData("text/plain", "set by the site"); e.preventDefault(); });
              button.addEventListener("click", () => { doc.getElementById("field").select(); win.copied = doc.execCommand("copy"); });
            };
            copyOnClick(document, go, window);
            // the same from a frame of its own making
            const inner = frame.contentDocument;
            inner.body.innerHTML = '<input id="field" value="selected in the frame"><button id="go" style="width:300px;height:150px">copy</button>';
            copyOnClick(inner, inner.getElementById("go"), frame.contentWindow);
          </script>`);
      }
      if (req.url.startsWith("/dialogs")) {
        // A file field to click, and a page that asks before it is left.
        return res.end(`<!doctype html><title>dialogs</title>
          <input id="file" type="file" style="position:fixed;left:0;top:0;width:400px;height:100px">
          <script>addEventListener("beforeunload", (e) => { e.preventDefault(); e.returnValue = "stay"; });</script>`);
      }
      res.end(`<!doctype html><title>site ${req.headers.host}${req.url}</title><input id="field" value="typed">`);
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    port = server.address().port;
    fs.mkdirSync(path.join(home, "Downloads"), { recursive: true });
    program = await Program.start({ home });
    // Capture-error events, as the page would see them.
    await program.cdp.evaluate(`window.__QUORVEL__.listen("capture-error", (e) => (window.captureErrors ??= []).push(e.payload)).then(() => null)`);
  });
  after(async () => {
    for (const c of cdps) c.close();
    await program?.invoke("stop_host");
    await program?.stop();
    server?.close();
  });

  const siteWindows = () =>
    x("xdotool", ["search", "--onlyvisible", "--name", "^Quorvel Site —"]).split("\n").filter(Boolean).map((id) => windowInfo(id));

  // The DevTools target of the site window's page, once it shows `url`.
  async function sitePage(url) {
    const target = await waitFor(`the site page at ${url}`, async () => {
      const list = await (await fetch(`http://127.0.0.1:${program.port}/json`)).json();
      return list.find((t) => t.type === "page" && t.url === url);
    });
    const cdp = await Cdp.connect(target.webSocketDebuggerUrl);
    cdps.push(cdp);
    await waitFor("the site page to load", () =>
      cdp.evaluate(`location.href === ${JSON.stringify(url)} && document.readyState === "complete"`));
    return cdp;
  }

  // Each test starts without a site window.
  async function noSiteWindow() {
    assert.deepEqual(await program.invoke("clear_restricted_site"), { ok: true, value: null });
    await waitFor("no site window", async () => {
      const list = await (await fetch(`http://127.0.0.1:${program.port}/json`)).json();
      return siteWindows().length === 0 && list.filter((t) => t.type === "page").length === 1;
    }, 10000);
  }

  // Whether the site page may go from where it is to `url` (a link's navigation).
  async function navigates(cdp, url) {
    const before = await cdp.evaluate("location.href");
    await cdp.evaluate(`(location.href = ${JSON.stringify(url)}, null)`).catch(() => {});
    await sleep(1000);
    const now = await cdp.evaluate("location.href").catch(() => null);
    return now !== before;
  }

  test("a second site replaces the first; the new window alone is captured and filtered", async () => {
    const a = `http://127.0.0.1:${port}/a`;
    const b = `http://localhost:${port}/b`;
    assert.deepEqual(await program.invoke("start_host"), { ok: true, value: null });
    assert.deepEqual(await program.invoke("open_restricted_site", { allowedSites: [a] }), { ok: true, value: null });
    await sitePage(a);
    assert.deepEqual(await program.invoke("open_restricted_site", { allowedSites: [b] }), { ok: true, value: null });
    const site = await sitePage(b);
    const wins = await waitFor("one site window", () => {
      const w = siteWindows();
      return w.length === 1 && w[0].name === "Quorvel Site — localhost" ? w : null;
    }, 10000).catch(() => siteWindows());
    assert.deepEqual(wins.map((w) => w.name), ["Quorvel Site — localhost"]);

    assert.equal(await navigates(site, a), false, "the old site is refused");
    assert.equal(await navigates(site, `http://localhost:${port}/b2`), true, "the new site is allowed");

    await program.cdp.evaluate("(window.captureErrors = [], null)");
    await sleep(1500);
    assert.deepEqual(await program.cdp.evaluate("window.captureErrors"), []);
    const frame = await program.invoke("take_host_frame");
    assert.ok(frame.ok && frame.value && frame.value.width > 0, JSON.stringify(frame).slice(0, 200));
  });

  test("the site window never holds the program's own page, bridge or channel", async () => {
    await noSiteWindow();
    // First entry without a host: the window opens at exactly that URL.
    const b = `http://localhost:${port}/b`;
    assert.deepEqual(await program.invoke("open_restricted_site", { allowedSites: ["about:blank", b] }), { ok: true, value: null });
    const blank = await sitePage("about:blank");
    assert.equal(await blank.evaluate("location.href"), "about:blank");
    assert.equal(await navigates(blank, b), true);
    // An allowed localhost does not let in the program's own origin.
    for (const own of ["quorvel://localhost/", "quorvel://localhost/index.html"]) {
      await navigates(blank, own);
      assert.doesNotMatch(await blank.evaluate("location.href"), /^quorvel:/, own);
    }
    assert.equal(await blank.evaluate("typeof window.__QUORVEL__"), "undefined");
    assert.equal(await blank.evaluate("typeof qt === 'undefined' || !qt.webChannelTransport"), true);
    // Sent by the service as the site itself: the window stays empty.
    assert.deepEqual(await program.invoke("open_restricted_site", { allowedSites: ["quorvel://localhost/"] }), { ok: true, value: null });
    await sleep(1500);
    const list = await (await fetch(`http://127.0.0.1:${program.port}/json`)).json();
    const shown = [];
    for (const t of list.filter((t) => t.type === "page")) {
      const cdp = await Cdp.connect(t.webSocketDebuggerUrl);
      shown.push(await cdp.evaluate("location.href").finally(() => cdp.close()));
    }
    assert.equal(shown.filter((href) => href.startsWith("quorvel:")).length, 1, JSON.stringify(shown));
  });

  test("the site's page gets no clipboard, no paste, no storage of the program's profile and no downloads", async () => {
    await noSiteWindow();
    const b = `http://localhost:${port}/b`;
    assert.deepEqual(await program.invoke("open_restricted_site", { allowedSites: [b] }), { ok: true, value: null });
    const site = await sitePage(b);
    const r = await site.evaluate(`(() => {
      const field = document.getElementById("field");
      field.focus();
      field.select();
      localStorage.setItem("site", "kept");
      return { copy: document.execCommand("copy"), paste: document.execCommand("paste") };
    })()`);
    assert.deepEqual(r, { copy: false, paste: false });
    await site.evaluate(`(() => { const a = document.createElement("a"); a.href = "/file.txt"; document.body.appendChild(a); a.click(); return null; })()`);
    // The same origin in the program's own window does not see the site's storage.
    await program.cdp.send("Page.navigate", { url: b });
    await waitFor("the site in the main window", async () => (await program.cdp.evaluate("document.title")) === "site localhost:" + port + "/b");
    assert.equal(await program.cdp.evaluate(`localStorage.getItem("site")`), null);
    await sleep(1000);
    assert.deepEqual(fs.readdirSync(path.join(home, "Downloads")), []);
    await program.cdp.send("Page.navigate", { url: "quorvel://localhost/" });
    await waitFor("the app's page", () => program.cdp.evaluate("!!window.pageState"));
  });

  test("neither a click nor the viewer's keys in the site's page write the host clipboard", async () => {
    await noSiteWindow();
    const b = `http://localhost:${port}/copy`;
    assert.deepEqual(await program.invoke("set_clipboard_text", { text: "the host user's own" }), { ok: true, value: null });
    assert.deepEqual(await program.invoke("open_restricted_site", { allowedSites: [b] }), { ok: true, value: null });
    const site = await sitePage(b);
    // read by another X client: the program cannot answer itself while a command runs
    const clipboard = () => x("xclip", ["-selection", "clipboard", "-o"]);
    for (const [what, y, copied] of [["the page", 100, "window.copied"], ["its frame", 300, "frame.contentWindow.copied"]]) {
      for (const type of ["mousePressed", "mouseReleased"]) {
        await site.send("Input.dispatchMouseEvent", { type, x: 100, y, button: "left", clickCount: 1 });
      }
      await waitFor(`the click in ${what}`, () => site.evaluate(`${copied} !== undefined`));
      await sleep(300);
      assert.equal(clipboard(), "the host user's own", `after the click in ${what}`);
    }
    // Ctrl+C as the viewer's keys arrive, with the field's text selected
    await site.evaluate(`(field.focus(), field.select(), null)`);
    for (const [type, key] of [["key_down", "Control"], ["key_down", "c"], ["key_up", "c"], ["key_up", "Control"]]) {
      assert.deepEqual(await program.invoke("inject_input", { event: { type, key } }), { ok: true, value: null });
    }
    await sleep(500);
    assert.equal(clipboard(), "the host user's own", "after Ctrl+C");
  });

  test("the site's dialogs and file choosers neither show nor hold up the program", async () => {
    await noSiteWindow();
    const url = `http://localhost:${port}/dialogs`;
    assert.deepEqual(await program.invoke("start_host"), { ok: true, value: null });
    assert.deepEqual(await program.invoke("open_restricted_site", { allowedSites: [url] }), { ok: true, value: null });
    const site = await sitePage(url);
    const siteId = (await waitFor("the site window", () => siteWindows()[0] ?? null)).id;
    // A dialog would be one more window of the program's.
    const programWindows = () => x("xdotool", ["search", "--onlyvisible", "--pid", String(program.proc.pid)]).split("\n").filter(Boolean).sort();
    const windows = programWindows();
    const answered = async (promise, what) => {
      let timer;
      const late = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`${what}: no answer in 5 s`)), 5000)));
      try {
        return await Promise.race([promise, late]);
      } finally {
        clearTimeout(timer);
      }
    };
    // The program's own page answers, capture goes on, and nothing came up.
    const keepsGoing = async (what) => {
      assert.deepEqual(await answered(program.invoke("get_screen_size"), what), { ok: true, value: [1280, 800] }, what);
      await program.invoke("take_host_frame");
      await waitFor(`a frame after ${what}`, async () => (await program.invoke("take_host_frame")).value, 5000);
      assert.deepEqual(programWindows(), windows, what);
    };
    const click = async () => {
      for (const type of ["mousePressed", "mouseReleased"]) {
        await site.send("Input.dispatchMouseEvent", { type, x: 200, y: 50, button: "left", clickCount: 1 });
      }
    };

    assert.equal(await answered(site.evaluate(`alert("from the site"), "dismissed"`), "alert"), "dismissed");
    await keepsGoing("an alert");
    assert.deepEqual(await answered(site.evaluate(`[confirm("Sure?"), prompt("Name?", "guess")]`), "confirm and prompt"), [false, null]);
    await keepsGoing("a confirm and a prompt");

    // A click on the file field: no file is chosen. The click also lets the page ask before it is left.
    await click();
    await sleep(500);
    await keepsGoing("a file chooser");
    assert.equal(await site.evaluate("file.files.length"), 0);
    // The page's own way to a file chooser, from a click of the viewer's.
    const picked = await site.send("Runtime.evaluate", {
      expression: `showOpenFilePicker().then(() => "picked", (e) => e.name)`, awaitPromise: true, userGesture: true,
    });
    assert.equal(picked.result.value, "AbortError");
    await keepsGoing("a file picker");

    // Leaving is allowed without asking.
    await site.evaluate(`(location.href = "/dialogs?next", null)`);
    await waitFor("the next page", () => site.evaluate(`location.search === "?next" && document.readyState === "complete"`), 5000);
    await keepsGoing("a page asking before it is left");

    // A page that never stops asking: the session still ends, and its window
    // closes without asking either.
    await click();
    site.send("Runtime.evaluate", { expression: `for (;;) { alert("again"); confirm("again?"); }` }, 60000).catch(() => {});
    await sleep(500);
    await keepsGoing("an endless alert and confirm loop");
    assert.deepEqual(await answered(program.invoke("stop_host"), "stop_host"), { ok: true, value: null });
    await waitFor("no site window", () => siteWindows().length === 0, 5000);
    assert.deepEqual(programWindows(), windows.filter((id) => id !== siteId));
  });

  // Last: the page that the other tests drive is replaced.
  test("when the page dies, its session ends before a fresh page loads: input let go, site window closed, capture stopped", async () => {
    await noSiteWindow();
    const b = `http://localhost:${port}/b`;
    assert.deepEqual(await program.invoke("start_host"), { ok: true, value: null });
    // Held on the desktop by a viewer of the whole screen; a viewer limited
    // to sites holds nothing there.
    await holdCtrlAndButton(program);
    assert.deepEqual(await program.invoke("open_restricted_site", { allowedSites: [b] }), { ok: true, value: null });
    await sitePage(b);

    const old = program.cdp;
    old.send("Page.crash").catch(() => {});
    await waitFor("the crashed page's connection to close", () => old.ws.readyState === old.ws.CLOSED);
    await program.connect();

    assert.deepEqual(heldInput(), { keys: [], buttons: [] });
    await waitFor("no site window", () => siteWindows().length === 0, 5000);
    // Capture stopped: a frame of the last turn at most, then none.
    await program.invoke("take_host_frame");
    await sleep(500);
    assert.deepEqual(await program.invoke("take_host_frame"), { ok: true, value: null });
    // The next session captures the screen, not the closed site window.
    await program.cdp.evaluate(`window.__QUORVEL__.listen("capture-error", (e) => (window.captureErrors ??= []).push(e.payload)).then(() => null)`);
    assert.deepEqual(await program.invoke("start_host"), { ok: true, value: null });
    await waitFor("a frame of the screen", async () => {
      const f = await program.invoke("take_host_frame");
      return f.ok && f.value && f.value.width === 1280;
    }, 10000);
    assert.equal(await program.cdp.evaluate("window.captureErrors ?? null"), null);
  });
});

describe("the site window's profile on a network", () => {
  let net;
  let program;
  let server;
  before(async () => {
    net = TestNetwork.create();
    const { hubAddr, addr } = net.sides.host;
    server = http.createServer((req, res) => {
      res.writeHead(200, { "content-type": "text/html" });
      res.end("<!doctype html><title>site</title>");
    });
    await new Promise((r) => server.listen(0, hubAddr, r));
    program = await Program.start({
      wrap: (cmd, args) => net.wrap("host", cmd, args),
      debugBind: "0.0.0.0",
      debugHost: addr,
    });
  });
  after(async () => {
    await program?.stop();
    server?.close();
    net?.destroy();
  });

  // The addresses a page's peer connection offers, without STUN.
  const GATHER = `(async () => {
    const pc = new RTCPeerConnection();
    pc.createDataChannel("probe");
    const found = [];
    pc.onicecandidate = (e) => e.candidate && found.push(e.candidate.address);
    await pc.setLocalDescription(await pc.createOffer());
    await new Promise((done) => {
      pc.onicegatheringstatechange = () => pc.iceGatheringState === "complete" && done();
      setTimeout(done, 5000);
    });
    pc.close();
    return found;
  })()`;

  test("WebRTC in the site's page shows no local address; the program's own page still does", async () => {
    const { hubAddr, addr } = net.sides.host;
    assert.ok((await program.cdp.evaluate(GATHER)).includes(addr), "the program's page offers its address");
    const url = `http://${hubAddr}:${server.address().port}/`;
    assert.deepEqual(await program.invoke("open_restricted_site", { allowedSites: [url] }), { ok: true, value: null });
    const target = await waitFor("the site page", async () => {
      const list = await (await fetch(`http://${addr}:${program.port}/json`)).json();
      return list.find((t) => t.type === "page" && t.url === url);
    });
    const site = await Cdp.connect(target.webSocketDebuggerUrl);
    try {
      await waitFor("the site page to load", () => site.evaluate("document.readyState === 'complete'"));
      const found = await site.evaluate(GATHER);
      assert.deepEqual(found.filter((a) => !a.endsWith(".local")), [], JSON.stringify(found));
    } finally {
      site.close();
    }
  });
});
