// A viewer limited to sites: its input goes to the site window's page inside
// the program and never through the X server, so the desktop, the window
// manager and other programs (their grabs, raw listeners and selections) see
// none of it, while the page gets it as a keyboard and mouse give it. On an X
// server of its own, with openbox bound to Ctrl+Alt+T and Ctrl+Alt+Right and
// another program's window active.
import { test, describe, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { Program, RELEASE_PROGRAM, TEST_PAGE_PROGRAM, heldInput, makeHome, sleep, spawnTied, waitFor, windowInfo, x } from "./support/program.js";
import { Cdp } from "./support/cdp.js";

const WITNESS_PROGRAM = path.join(path.dirname(TEST_PAGE_PROGRAM), "quorvel_test_desk_witness");
const DROP_TARGET_PROGRAM = path.join(path.dirname(TEST_PAGE_PROGRAM), "quorvel_test_drop_target");
const DRAG_SOURCE_PROGRAM = path.join(path.dirname(TEST_PAGE_PROGRAM), "quorvel_test_drag_source");
const SITE = { width: 760, height: 520 };
const LIST_COLOR = [255, 0, 255];
const THIRD_COLOR = [0, 255, 255];
const BACKDROP_COLOR = [0, 255, 0];

// The site: what it receives, in `log`.
const PAGE = `<!doctype html><meta charset="utf-8"><title>recorder</title>
<style>
  body { margin: 0; font: 16px sans-serif; width: 3000px; height: 3000px; }
  #list { position: fixed; left: 20px; top: 20px; width: 200px; font-size: 20px; }
  #list option { background: #ff00ff; color: #000; }
  #list option[value=three] { background: #00ffff; }
  #color { position: fixed; left: 260px; top: 20px; width: 80px; height: 40px; }
  #link { position: fixed; left: 380px; top: 20px; font-size: 24px; }
  #area { position: fixed; left: 20px; top: 300px; width: 300px; height: 100px; }
  #words { position: fixed; left: 360px; top: 300px; margin: 0; font-size: 24px; }
  #pad { position: fixed; left: 360px; top: 380px; width: 360px; height: 120px; background: #ddd; }
  #fruit { position: fixed; left: 480px; top: 100px; width: 200px; font-size: 16px; }
  #backdrop { position: fixed; left: 480px; top: 130px; width: 200px; height: 150px; background: #00ff00; }
</style>
<select id="list"><option value="one">one<option value="two">two<option value="three">three<option value="four">four<option value="five">five</select>
<input id="color" type="color" value="#336699">
<a id="link" href="#linked">a link</a>
<textarea id="area"></textarea>
<p id="words">alpha beta gamma</p>
<div id="pad"></div>
<div id="backdrop"></div>
<input id="fruit" list="fruits" autocomplete="off">
<datalist id="fruits"><option value="apple"><option value="apricot"><option value="cherry"></datalist>
<script>
  window.log = [];
  const mods = (e) => ({ shift: e.shiftKey, ctrl: e.ctrlKey, alt: e.altKey, meta: e.metaKey });
  for (const type of ["keydown", "keyup"]) {
    addEventListener(type, (e) => log.push({ type, key: e.key, code: e.code, repeat: e.repeat, ...mods(e) }), true);
  }
  for (const type of ["mousedown", "mouseup", "click", "dblclick", "auxclick", "contextmenu"]) {
    addEventListener(type, (e) => log.push({ type, x: e.clientX, y: e.clientY, button: e.button, buttons: e.buttons, target: e.target.id }), true);
  }
  addEventListener("mousemove", (e) => log.push({ type: "mousemove", x: e.clientX, y: e.clientY, buttons: e.buttons }), true);
  addEventListener("wheel", (e) => log.push({ type: "wheel", dx: e.deltaX, dy: e.deltaY }), { capture: true, passive: true });
  addEventListener("focus", () => log.push({ type: "focus" }));
  addEventListener("blur", () => log.push({ type: "blur" }));
  for (const type of ["dragstart", "dragend"]) addEventListener(type, () => log.push({ type }), true);
  // As a site that wants whatever is dropped on it: it takes every drag and
  // reads the dropped text and files.
  for (const type of ["dragenter", "dragover", "drop"]) {
    addEventListener(type, (e) => {
      e.preventDefault();
      const files = [...(e.dataTransfer?.files ?? [])];
      log.push({ type, types: [...(e.dataTransfer?.types ?? [])], text: e.dataTransfer?.getData("text/plain") ?? "", files: files.length });
      for (const f of files) f.text().then((text) => log.push({ type: "file", name: f.name, text }));
    }, true);
  }
  list.addEventListener("change", () => log.push({ type: "change", value: list.value }));
</script>`;

// Sites whose recorder is a document no script given to the page's
// documents at their creation reaches any more: the page rewrites itself
// with document.open(), at the top or in a frame of its own origin or of
// srcdoc, or writes an about:blank frame. Any other path is the recorder.
const inScript = (html) => JSON.stringify(html).replaceAll("</", "<\\/");
const rewriting = (html) => `<!doctype html><title>rewritten</title>
<script>addEventListener("load", () => { document.open(); document.write(${inScript(html)}); document.close(); });</script>`;
const REWRITTEN = rewriting(PAGE);
const framed = (frame) => `<!doctype html><meta charset="utf-8"><title>framed</title>
<style>body { margin: 0; } iframe { position: fixed; left: 0; top: 0; width: 100%; height: 100%; border: 0; }</style>${frame}`;
// A site that copies and pastes, rewritten the same way, alone or in a
// frame of its own origin: `#copy` copies the field's text with the page's
// own copy command on a click.
const CLIP_BODY = `<!doctype html><meta charset="utf-8"><title>clip</title>
<style>body { margin: 0; font: 16px sans-serif; } #area { position: fixed; left: 20px; top: 20px; width: 300px; height: 100px; }
  #copy { position: fixed; left: 20px; top: 200px; width: 120px; height: 40px; }</style>
<textarea id="area"></textarea><button id="copy">copy</button>
<script>
  window.log = [];
  for (const type of ["keydown", "keyup"]) addEventListener(type, (e) => log.push({ type, key: e.key }), true);
  for (const type of ["copy", "cut", "paste", "mousedown", "auxclick"]) addEventListener(type, (e) => log.push({ type }), true);
  document.getElementById("copy").addEventListener("click", () => {
    const area = document.getElementById("area");
    area.select();
    log.push({ type: "copied", ok: document.execCommand("copy") });
  });
</script>`;
const SITES = {
  rewritten: REWRITTEN,
  "same-origin-frame": framed(`<iframe src="/rewritten"></iframe>`),
  "srcdoc-frame": framed(`<iframe srcdoc="${REWRITTEN.replaceAll("&", "&amp;").replaceAll('"', "&quot;")}"></iframe>`),
  "blank-frame": framed(`<iframe></iframe>
<script>const d = frames[0].document; d.open(); d.write(${inScript(PAGE)}); d.close();</script>`),
  "clip-rewritten": rewriting(CLIP_BODY),
  "clip-framed": framed(`<iframe id="frame" src="/clip-rewritten"></iframe><script>window.log = [];</script>`),
};

// Each line a support program prints, as JSON, in order.
function jsonLines(proc) {
  const lines = [];
  let rest = "";
  proc.stdout.on("data", (d) => {
    const parts = (rest + d).split("\n");
    rest = parts.pop();
    for (const p of parts) lines.push(JSON.parse(p));
  });
  return lines;
}

// An X server of this suite's own, with openbox bound to run a command on
// Ctrl+Alt+T (it appends to `bound`) and with 4 desktops, Ctrl+Alt+Right
// going to the next one.
async function startDesktop(dir) {
  let number;
  for (let tries = 0; tries < 100 && number === undefined; tries++) {
    const n = 200 + Math.floor(Math.random() * 700);
    if (!fs.existsSync(`/tmp/.X11-unix/X${n}`) && !fs.existsSync(`/tmp/.X${n}-lock`)) number = n;
  }
  if (number === undefined) throw new Error("no free X display number");
  const display = `:${number}`;
  const xvfb = spawnTied("Xvfb", [display, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"], { stdio: "ignore" });
  await waitFor("Xvfb", () => fs.existsSync(`/tmp/.X11-unix/X${number}`) && x("xprop", ["-root", "-len", "0"], display) !== "", 10000, 50);
  const bound = path.join(dir, "bound.log");
  fs.writeFileSync(bound, "");
  let rc = fs.readFileSync("/etc/xdg/openbox/rc.xml", "utf8");
  rc = rc.replace(/(<desktops>[\s\S]*?<number>)\d+(<\/number>)/, (_, a, b) => `${a}4${b}`);
  rc = rc.replace("<keyboard>", `<keyboard>
    <keybind key="C-A-t"><action name="Execute"><command>sh -c 'echo bound &gt;&gt; ${bound}'</command></action></keybind>`);
  assert.match(rc, /<keybind key="C-A-Right">\s*<action name="GoToDesktop"><to>right<\/to>/);
  fs.writeFileSync(path.join(dir, "rc.xml"), rc);
  const wm = spawnTied("openbox", ["--config-file", path.join(dir, "rc.xml")], { env: { ...process.env, DISPLAY: display }, stdio: "ignore" });
  await waitFor("openbox", () => /_NET_SUPPORTING_WM_CHECK\(WINDOW\)/.test(x("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], display)), 10000);
  return { display, bound, procs: [wm, xvfb] };
}

// Another program on the desktop (native/tests/support/desk_witness.cpp):
// its window, XI2 grabs of h, i and buttons 2 and 3 on the XTEST devices and
// on every device, core grabs of Ctrl+Alt+K and Super+K, raw events. Every
// line it prints is kept; `since(mark)` gives the events after a mark.
class Witness {
  static async start(display, title) {
    const proc = spawnTied(WITNESS_PROGRAM, [title], { env: { ...process.env, DISPLAY: display }, stdio: ["pipe", "pipe", "inherit"] });
    const w = new Witness(proc);
    const ready = await waitFor("the witness program", () => w.lines.find((l) => l.ready), 10000);
    assert.deepEqual(w.lines.filter((l) => l.grabbed && !l.ok), [], "the witness's grabs");
    w.id = String(Number(ready.window));
    return w;
  }

  constructor(proc) {
    this.proc = proc;
    this.lines = jsonLines(proc);
  }

  // Input events only (not the answers to commands).
  since(mark) {
    return this.lines.slice(mark).filter((l) => l.xi2 || l.core);
  }

  mark() {
    return this.lines.length;
  }

  async command(text, key) {
    const from = this.lines.length;
    this.proc.stdin.write(text + "\n");
    return (await waitFor(`the witness's answer to ${text}`, () => this.lines.slice(from).find((l) => l[key]), 5000))[key];
  }
}

describe("a restricted viewer's input", () => {
  const home = makeHome();
  let desk;
  let D;
  let program;
  let server;
  let port;
  let witness;
  let count = 0;
  // Paths whose load fails (the connection is cut).
  const failing = new Set();
  const cdps = [];
  const X = (cmd, args) => x(cmd, args, D);

  before(async () => {
    desk = await startDesktop(home);
    D = desk.display;
    server = http.createServer((req, res) => {
      if (failing.has(req.url)) return req.socket.destroy();
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(SITES[req.url.match(/^\/([a-z-]+?)\d*$/)?.[1]] ?? PAGE);
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    port = server.address().port;
    program = await Program.start({ home, display: D });
    await program.cdp.evaluate(`window.__QUORVEL__.listen("capture-error", (e) => (window.captureErrors ??= []).push(e.payload)).then(() => null)`);
    for (const [cmd, args] of [["start_host"], ["set_capture_jpeg_only", { enabled: true }]]) {
      assert.deepEqual(await program.invoke(cmd, args), { ok: true, value: null }, cmd);
    }
    witness = await Witness.start(D, "Desk witness");
    X("xdotool", ["windowmove", "--sync", witness.id, "900", "450"]);
    Object.assign(witness, windowInfo(witness.id, D));
    // The bindings act on the host user's own keys.
    X("xdotool", ["key", "ctrl+alt+t", "ctrl+alt+Right"]);
    await waitFor("the window manager's bindings", () => fs.readFileSync(desk.bound, "utf8") !== "" && currentDesktop() === 1, 5000);
    fs.writeFileSync(desk.bound, "");
    X("xdotool", ["set_desktop", "0"]);
  });

  afterEach(async () => {
    // Whatever a test left behind: no site window, nothing held, the first desktop.
    await program.invoke("clear_restricted_site");
    X("xdotool", ["keyup", "ctrl", "alt", "shift", "super", "t", "Right", "mouseup", "1", "mouseup", "2", "mouseup", "3"]);
    X("xdotool", ["key", "Escape"]);
    X("xdotool", ["set_desktop", "0"]);
    fs.writeFileSync(desk.bound, "");
    await waitFor("no site window", () => siteWindows().length === 0, 10000);
  });

  after(async () => {
    for (const c of cdps) c.close();
    await program?.stop();
    server?.close();
    witness?.proc.kill();
    for (const p of desk?.procs ?? []) p.kill();
  });

  const siteWindows = () => X("xdotool", ["search", "--onlyvisible", "--name", "^Quorvel Site —"]).split("\n").filter(Boolean);
  const programWindows = () => X("xdotool", ["search", "--onlyvisible", "--pid", String(program.proc.pid)]).split("\n").filter(Boolean).sort();
  const currentDesktop = () => Number(X("xprop", ["-root", "_NET_CURRENT_DESKTOP"]).match(/= (\d+)/)?.[1]);
  const activeWindow = () => String(Number(X("xprop", ["-root", "_NET_ACTIVE_WINDOW"]).match(/# (0x[0-9a-f]+)/)?.[1]));
  const hostPointer = () => X("xdotool", ["getmouselocation"]).replace(/ window:\d+/, "").trim();
  const selection = (name) => X("xclip", ["-selection", name, "-o"]);
  // The host user's own selections ({ primary, clipboard } texts), each owned
  // by another program until the test `t` ends or another owner takes it.
  async function hostSelections(t, texts) {
    for (const [name, text] of Object.entries(texts)) {
      const proc = spawnTied("xclip", ["-quiet", "-selection", name, "-i"], { env: { ...process.env, DISPLAY: D }, stdio: ["pipe", "ignore", "ignore"] });
      proc.stdin.end(text);
      t.after(() => proc.kill());
      await waitFor(`the ${name} text`, () => selection(name) === text, 5000);
    }
  }

  // Opens the site window on a page of its own, sized and put beside the
  // other program's window, which is then the active one; the host user's
  // pointer rests on that window.
  // The site page at `url` (in the program `of`), once loaded with its recorder.
  async function loadedSitePage(url, of = program) {
    const target = await waitFor("the site page", async () => {
      const list = await (await fetch(`http://127.0.0.1:${of.port}/json`)).json();
      return list.find((t) => t.type === "page" && t.url === url);
    });
    const page = await Cdp.connect(target.webSocketDebuggerUrl);
    cdps.push(page);
    await waitFor("the site page to load", () => page.evaluate(`document.readyState === "complete" && !!(window.log ?? frames[0]?.log)`));
    return page;
  }

  async function openSite(site = "page") {
    const url = `http://127.0.0.1:${port}/${site}${++count}`;
    const old = siteWindows();
    assert.deepEqual(await program.invoke("open_restricted_site", { allowedSites: [url] }), { ok: true, value: null });
    const page = await loadedSitePage(url);
    const id = await waitFor("the site window", () => {
      const ids = siteWindows();
      return ids.length === 1 && !old.includes(ids[0]) ? ids[0] : null;
    }, 10000);
    X("xdotool", ["windowsize", id, String(SITE.width), String(SITE.height)]);
    X("xdotool", ["windowmove", id, "0", "0"]);
    await waitFor("the site window's size", () => page.evaluate(`innerWidth === ${SITE.width} && innerHeight === ${SITE.height}`), 10000);
    X("xdotool", ["windowactivate", "--sync", witness.id]);
    await waitFor("the other program's window active", () => activeWindow() === witness.id, 5000);
    X("xdotool", ["mousemove", String(witness.x + 150), String(witness.y + 100)]);
    await sleep(100);
    return { url, page, id, hex: `0x${Number(id).toString(16)}`, mark: witness.mark(), pointer: hostPointer() };
  }

  // The viewer's events, each answered as delivered.
  async function viewer(...events) {
    for (const event of events.flat(Infinity)) {
      assert.deepEqual(await program.invoke("inject_input", { event }), { ok: true, value: null }, JSON.stringify(event));
    }
  }
  const at = ([cx, cy]) => ({ x: cx / SITE.width, y: cy / SITE.height });
  const press = (...keys) => [...keys.map((key) => ({ type: "key_down", key })), ...keys.toReversed().map((key) => ({ type: "key_up", key }))];
  const click = (spot, button = "left") => [
    { type: "mouse_move", ...at(spot) },
    { type: "mouse_down", button, ...at(spot) },
    { type: "mouse_up", button, ...at(spot) },
  ];
  // The middle of an element of the page (or of the window `win` in it), in its pixels.
  const middle = (page, id, win = "window") =>
    page.evaluate(`(() => { const r = ${win}.document.getElementById(${JSON.stringify(id)}).getBoundingClientRect();
      return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()`);
  const logged = (page, ...types) => page.evaluate(`log.filter((e) => ${JSON.stringify(types)}.includes(e.type))`);

  // What the site's input left outside the page: no event with any other
  // program, the host's pointer where it was, nothing held by the X server.
  function nothingOutside(site, what) {
    assert.deepEqual(witness.since(site.mark), [], `${what}: the other program saw the viewer's input`);
    assert.equal(hostPointer(), site.pointer, `${what}: the host's pointer moved`);
    assert.deepEqual(heldInput(D), { keys: [], buttons: [] }, `${what}: held in the X server`);
  }

  async function otherProgramGrabs(what) {
    assert.deepEqual(await witness.command("grab", "grab"), { pointer: "GrabSuccess", keyboard: "GrabSuccess" }, what);
  }

  // The newest captured picture, decoded to RGB, once `ok` holds for it
  // (null if none did in time).
  async function pictureWhere(ok, timeoutMs = 5000) {
    await program.invoke("take_host_frame");
    for (const end = Date.now() + timeoutMs; Date.now() < end; await sleep(100)) {
      const f = await program.invoke("take_host_frame");
      if (!f.ok || !f.value) continue;
      assert.equal(f.value.codec, "jpeg");
      const rgb = execFileSync("ffmpeg", ["-loglevel", "error", "-f", "jpeg_pipe", "-i", "pipe:0", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"],
        { input: Buffer.from(f.value.data), maxBuffer: 64 << 20 });
      const pic = { width: f.value.width, height: f.value.height, rgb };
      if (ok(pic)) return pic;
    }
    return null;
  }
  // The rows (in the page's pixels) of the picture where at least 20 pixels
  // between x0 and x1 have `color`.
  function rowsOf(pic, color, x0, x1) {
    const sx = pic.width / SITE.width;
    const sy = pic.height / SITE.height;
    const rows = [];
    for (let py = 0; py < pic.height; py++) {
      let n = 0;
      for (let px = Math.round(x0 * sx); px < Math.round(x1 * sx); px++) {
        const i = (py * pic.width + px) * 3;
        if (color.every((c, k) => Math.abs(pic.rgb[i + k] - c) <= 40)) n++;
      }
      if (n >= 20) rows.push(py / sy);
    }
    return rows;
  }

  test("held keys do not repeat and reach no binding of the window manager", async () => {
    const site = await openSite();
    // Ctrl+Alt+T held for 2 s; the viewer's own repeats come as repeats.
    await viewer({ type: "key_down", key: "Control" }, { type: "key_down", key: "Alt" }, { type: "key_down", key: "t" });
    for (let i = 0; i < 2; i++) {
      await sleep(700);
      await viewer({ type: "key_down", key: "t" });
    }
    await sleep(600);
    await viewer(["t", "Alt", "Control"].map((key) => ({ type: "key_up", key })));
    await sleep(500);
    assert.equal(fs.readFileSync(desk.bound, "utf8"), "", "the window manager's Ctrl+Alt+T ran");
    const keys = (await logged(site.page, "keydown", "keyup")).map((e) => [e.type, e.key, e.code, e.repeat, e.ctrl, e.alt]);
    // As this web view reports a keyboard's keys: a modifier's own flag is
    // set on its keyup too.
    assert.deepEqual(keys, [
      ["keydown", "Control", "ControlLeft", false, true, false],
      ["keydown", "Alt", "AltLeft", false, true, true],
      ["keydown", "t", "KeyT", false, true, true],
      ["keydown", "t", "KeyT", true, true, true],
      ["keydown", "t", "KeyT", true, true, true],
      ["keyup", "t", "KeyT", false, true, true],
      ["keyup", "Alt", "AltLeft", false, true, true],
      ["keyup", "Control", "ControlLeft", false, true, false],
    ]);

    // Ctrl+Alt+Right held: no desktop switch, the site window stays.
    await viewer(["Control", "Alt", "Right"].map((key) => ({ type: "key_down", key })));
    await sleep(1500);
    await viewer(["Right", "Alt", "Control"].map((key) => ({ type: "key_up", key })));
    await sleep(300);
    assert.equal(currentDesktop(), 0, "the desktop switched");
    assert.deepEqual(siteWindows(), [site.id]);
    const right = (await logged(site.page, "keydown")).filter((e) => e.key === "ArrowRight");
    assert.deepEqual(right.map((e) => e.repeat), [false]);

    // The X server's own key action (a switch of virtual terminal where it
    // has them) never sees the keys: they are the page's.
    await viewer(press("Control", "Alt", "F1"));
    await waitFor("the F1 in the page", async () => (await logged(site.page, "keyup")).some((e) => e.key === "F1"), 3000)
      .catch(() => {});
    const f1 = (await logged(site.page, "keydown")).filter((e) => e.key === "F1");
    assert.deepEqual(f1.map((e) => [e.code, e.ctrl, e.alt]), [["F1", true, true]]);
    nothingOutside(site, "held keys");
  });

  test("a key is one key whatever its letter case, a fresh press is never a repeat, and keys beyond a keyboard's hold are let go first", async () => {
    const site = await openSite();
    // Shift+H typed fast, twice: Shift goes up before the key, which is let go as "h".
    for (let i = 0; i < 2; i++) {
      await viewer({ type: "key_down", key: "Shift" }, { type: "key_down", key: "H" }, { type: "key_up", key: "Shift" }, { type: "key_up", key: "h" });
    }
    await sleep(300);
    const hs = (await logged(site.page, "keydown", "keyup")).filter((e) => e.code === "KeyH");
    assert.deepEqual(hs.map((e) => [e.type, e.repeat]), [["keydown", false], ["keyup", false], ["keydown", false], ["keyup", false]]);

    // Shift and 32 more keys held (one more than the 32 a viewer may hold):
    // Shift, held longest, is let go before the last goes down, and once only.
    await site.page.evaluate("(log = [], null)");
    const chars = [..."abcdefghijklmnopqrstuvwxyz012345"];
    const code = (c) => (/\d/.test(c) ? `Digit${c}` : `Key${c.toUpperCase()}`);
    await viewer({ type: "key_down", key: "Shift" }, chars.map((key) => ({ type: "key_down", key })));
    await viewer(chars.map((key) => ({ type: "key_up", key })), { type: "key_up", key: "Shift" });
    await sleep(300);
    const seen = (await logged(site.page, "keydown", "keyup")).map((e) => `${e.type} ${e.code}`);
    assert.deepEqual(seen, [
      "keydown ShiftLeft",
      ...chars.slice(0, -1).map((c) => `keydown ${code(c)}`),
      "keyup ShiftLeft",
      `keydown ${code(chars.at(-1))}`,
      ...chars.map((c) => `keyup ${code(c)}`),
    ]);
    nothingOutside(site, "held keys");
  });

  test("typing and the right button reach the page while another window is active; no grab or raw listener sees them", async () => {
    const site = await openSite();
    await viewer(click(await middle(site.page, "area")));
    const typed = [["h"], ["Shift", "I"], [" "], ["é"]];
    for (const chord of typed) await viewer(press(...chord));
    await waitFor("the typed text", () => site.page.evaluate(`area.value === "hI é"`), 3000).catch(() => {});
    assert.equal(await site.page.evaluate("area.value"), "hI é");
    // Chords of the other program's core grabs reach the page with their modifiers.
    await viewer(press("Control", "Alt", "k"), press("Meta", "k"));
    await sleep(300);
    const downs = (await logged(site.page, "keydown")).map((e) => [e.key, e.key === "é" ? "" : e.code, e.shift, e.ctrl, e.alt, e.meta]);
    assert.deepEqual(downs, [
      ["h", "KeyH", false, false, false, false],
      ["Shift", "ShiftLeft", true, false, false, false],
      ["I", "KeyI", true, false, false, false],
      [" ", "Space", false, false, false, false],
      ["é", "", false, false, false, false],
      ["Control", "ControlLeft", false, true, false, false],
      ["Alt", "AltLeft", false, true, true, false],
      ["k", "KeyK", false, true, true, false],
      ["Meta", "MetaLeft", false, false, false, true],
      ["k", "KeyK", false, false, false, true],
    ]);
    assert.equal(await site.page.evaluate("document.hasFocus() && document.activeElement === area"), true, "the page's focus");

    const pad = await middle(site.page, "pad");
    await viewer(click(pad, "middle"), click(pad, "right"));
    await sleep(300);
    const presses = (await logged(site.page, "mousedown", "mouseup", "contextmenu")).filter((e) => e.button !== 0);
    // The middle button would paste the host's PRIMARY: it never reaches the page.
    assert.deepEqual(presses.map((e) => [e.type, e.button, e.buttons, e.target]), [
      ["mousedown", 2, 2, "pad"],
      ["contextmenu", 2, 2, "pad"],
      ["mouseup", 2, 0, "pad"],
    ]);
    for (const e of presses) assert.ok(Math.abs(e.x - pad[0]) <= 2 && Math.abs(e.y - pad[1]) <= 2, `${e.type} at ${e.x},${e.y}, not ${pad}`);
    nothingOutside(site, "typing and buttons");
    assert.equal(activeWindow(), witness.id, "the active window changed");
  });

  test("clicks, double clicks, drags and the wheel reach the page as a mouse gives them", async () => {
    const site = await openSite();
    const pad = await middle(site.page, "pad");
    const from = [pad[0] - 100, pad[1]];
    const near = (e, [px, py]) => Math.abs(e.x - px) <= 1 && Math.abs(e.y - py) <= 1;
    const buttons = ["mousedown", "mouseup", "click", "dblclick"];
    const cases = [
      ["a click", click(pad), buttons, (seen) => {
        assert.deepEqual(seen.map((e) => e.type), ["mousedown", "mouseup", "click"]);
        assert.ok(seen.every((e) => near(e, pad) && e.button === 0));
      }],
      ["a double click", [click(pad), click(pad)], buttons, (seen) => {
        assert.deepEqual(seen.map((e) => e.type), ["mousedown", "mouseup", "click", "mousedown", "mouseup", "click", "dblclick"]);
      }],
      // Moves may come merged, as the page's own mouse moves do.
      ["a drag", [
        { type: "mouse_move", ...at(from) }, { type: "mouse_down", button: "left", ...at(from) },
        [20, 40, 60, 80].map((dx) => ({ type: "mouse_move", ...at([from[0] + dx, from[1]]) })),
        { type: "mouse_up", button: "left", ...at([from[0] + 80, from[1]]) },
      ], [...buttons, "mousemove"], (seen) => {
        seen = seen.slice(seen.findIndex((e) => e.type === "mousedown"));
        const moves = seen.filter((e) => e.type === "mousemove");
        assert.deepEqual([...new Set(seen.map((e) => e.type))], ["mousedown", "mousemove", "mouseup", "click"]);
        assert.ok(moves.every((e) => e.buttons === 1), "a move without the button");
        assert.ok(near(moves.at(-1), [from[0] + 80, from[1]]), "the last move");
      }],
    ];
    for (const [what, events, types, check] of cases) {
      // Nothing selected (a double click selects the nearest word), so that
      // a drag is the mouse's and not one of a selection.
      await site.page.evaluate("(log = [], getSelection().removeAllRanges(), null)");
      await viewer(events);
      await sleep(600);  // apart, so the next click is no double click
      const seen = await logged(site.page, ...types);
      try {
        check(seen);
      } catch (e) {
        e.message = `${what}: ${e.message}\n${JSON.stringify(seen)}`;
        throw e;
      }
    }
    // The wheel turns the page the way the viewer turned it, on both axes.
    for (const [dx, dy, axis, delta] of [[0, 1, "scrollY", "dy"], [1, 0, "scrollX", "dx"]]) {
      await site.page.evaluate("(log = [], null)");
      await viewer({ type: "mouse_scroll", dx, dy });
      await waitFor(`the page's ${axis}`, () => site.page.evaluate(`${axis} > 0`), 3000).catch(() => {});
      const wheels = await logged(site.page, "wheel");
      assert.ok(wheels.length > 0 && wheels.every((e) => e[delta] > 0), `${axis}: ${JSON.stringify(wheels)}`);
      assert.ok(await site.page.evaluate(`${axis} > 0`), `${axis}: the page did not scroll`);
    }
    nothingOutside(site, "pointer gestures");
  });

  test("after the site's list opened and closed a dozen times under the viewer's moving pointer, nothing stays held", async () => {
    const site = await openSite();
    const list = await middle(site.page, "list");
    const answers = [];
    const send = async (cmd, args) => answers.push([cmd, args, await program.invoke(cmd, args)]);
    // The pointer moves all the while, as the viewer's hand does (beside the
    // list, whose rows it would light up).
    let moving = true;
    const mover = (async () => {
      for (let k = 0; moving; k += 4) {
        await Promise.all([0, 1, 2, 3].map((j) => send("set_pointer", at([list[0] + 130 + ((k + j) % 20) * 8, list[1] - 10 + ((k + j) % 7) * 5]))));
      }
    })();
    // Opened by a click on the select, closed by a click on its third or
    // fourth row, found in the first picture that shows the list.
    let rows = null;
    let shown = 0;
    for (let i = 0; i < 12; i++) {
      for (const event of click(list)) await send("inject_input", { event });
      const pic = await pictureWhere((p) => rowsOf(p, LIST_COLOR, 30, 210).length > 10, 4000);
      if (pic) {
        shown++;
        const third = rowsOf(pic, THIRD_COLOR, 30, 210).filter((y) => y > list[1] + 10);
        if (!rows && third.length > 5) rows = [(third[0] + third.at(-1)) / 2, (third[0] + third.at(-1)) / 2 + (third.at(-1) - third[0])];
      }
      for (const event of click([list[0], rows ? rows[i % 2] : list[1] + 70])) await send("inject_input", { event });
      // The next click on the select waits until the page has taken the
      // choice (and so knows its list closed): one a moment sooner would
      // find the list still open in the page and close it, not open it.
      await waitFor(`the choice ${i + 1}`, async () => (await logged(site.page, "change")).length === i + 1, 3000).catch(() => {});
    }
    moving = false;
    await mover;
    await sleep(500);
    await otherProgramGrabs("after the list");
    nothingOutside(site, "the list");
    // The host user's click reaches the other program's window.
    const mark = witness.mark();
    X("xdotool", ["mousemove", String(witness.x + 100), String(witness.y + 100), "click", "1"]);
    await waitFor("the host user's click on the other program's window", () =>
      witness.since(mark).some((l) => l.core === "ButtonPress" && String(Number(l.window)) === witness.id && l.button === 1), 5000);
    assert.deepEqual(answers.filter(([, , r]) => !r.ok), [], "refused");
    assert.equal(shown, 12, "times the list was seen open");
    assert.deepEqual((await logged(site.page, "change")).map((e) => e.value), Array(6).fill(["three", "four"]).flat());
  });

  test("a button the viewer holds when the site closes leaves nothing held", async () => {
    const site = await openSite();
    const pad = at(await middle(site.page, "pad"));
    await viewer({ type: "mouse_move", ...pad }, { type: "mouse_down", button: "left", ...pad });
    await waitFor("the press in the page", async () => (await logged(site.page, "mousedown")).length === 1, 3000);
    assert.deepEqual(await program.invoke("clear_restricted_site"), { ok: true, value: null });
    await waitFor("no site window", () => siteWindows().length === 0, 10000);
    assert.deepEqual(heldInput(D), { keys: [], buttons: [] });
    await otherProgramGrabs("after the held button");
    nothingOutside(site, "a held button");
  });

  test("the site's list opens for the viewer, is in the picture and takes the viewer's clicks and keys", async () => {
    const site = await openSite();
    const [lx, ly] = await middle(site.page, "list");
    const below = (pic) => rowsOf(pic, LIST_COLOR, lx - 90, lx + 90).filter((y) => y > ly + 10);
    await viewer(click([lx, ly]));
    const pic = await pictureWhere((p) => below(p).length > 20);
    assert.ok(pic, "no picture shows the open list below the select");
    const third = rowsOf(pic, THIRD_COLOR, lx - 90, lx + 90).filter((y) => y > ly + 10);
    assert.ok(third.length > 5, "the third row is not in the picture");
    await viewer(click([lx, (third[0] + third.at(-1)) / 2]));
    await waitFor("the third option chosen", () => site.page.evaluate(`list.value === "three"`), 3000).catch(() => {});
    assert.equal(await site.page.evaluate("list.value"), "three");
    assert.ok(await pictureWhere((p) => below(p).length === 0), "the list stays in the picture after the choice");

    await viewer(click([lx, ly]));
    assert.ok(await pictureWhere((p) => below(p).length > 20), "the list did not open again");
    await viewer(press("ArrowDown"), press("Enter"));
    await waitFor("the fourth option chosen", () => site.page.evaluate(`list.value === "four"`), 3000).catch(() => {});
    assert.equal(await site.page.evaluate("list.value"), "four");
    assert.ok(await pictureWhere((p) => below(p).length === 0), "the list stays in the picture after Enter");
    assert.deepEqual((await logged(site.page, "change")).map((e) => e.value), ["three", "four"]);
    nothingOutside(site, "the list");
  });

  test("while the viewer's list is open, the host user's clicks and keys on the program's own window go to it", async () => {
    const site = await openSite();
    // The program's own page, beside the site window, records the host's input.
    const main = await program.window();
    X("xdotool", ["windowmove", "--sync", main.id, "800", "20"]);
    const spot = ((w) => [w.x + Math.min(100, w.width / 2), w.y + Math.min(100, w.height / 2)])(windowInfo(main.id, D));
    await program.cdp.evaluate(`(window.hostLog = [], ["mousedown", "keydown"].forEach((type) =>
      addEventListener(type, (e) => hostLog.push(type === "keydown" ? e.key : type), true)), null)`);
    const hostClick = async (what) => {
      await program.cdp.evaluate("(hostLog = [], null)");
      X("xdotool", ["mousemove", String(spot[0]), String(spot[1]), "click", "1"]);
      await waitFor(what, () => program.cdp.evaluate(`hostLog.includes("mousedown")`), 3000).catch(() => {});
      assert.deepEqual(await program.cdp.evaluate("hostLog"), ["mousedown"], what);
    };
    await hostClick("the host's click before the list opened");
    const [lx, ly] = await middle(site.page, "list");
    const below = (pic) => rowsOf(pic, LIST_COLOR, lx - 90, lx + 90).filter((y) => y > ly + 10);
    const open = async (what) => {
      await viewer(click([lx, ly]));
      assert.ok(await pictureWhere((p) => below(p).length > 20), `${what}: the list did not open`);
    };

    // Keys in the program's window, active since the click.
    await open("before the host's keys");
    await program.cdp.evaluate("(hostLog = [], null)");
    X("xdotool", ["key", "t", "Return"]);
    await waitFor("the host's keys", () => program.cdp.evaluate(`hostLog.length === 2`), 3000).catch(() => {});
    assert.deepEqual(await program.cdp.evaluate("hostLog"), ["t", "Enter"], "the host's keys in the program's page");
    // A click there.
    await open("before the host's click");
    await hostClick("the host's click while the list is open");
    assert.equal(await site.page.evaluate("list.value"), "one", "the host's input chose in the viewer's list");
    assert.deepEqual(await logged(site.page, "change"), []);
    assert.ok(await pictureWhere((p) => below(p).length === 0), "the viewer's list stays open");

    // The viewer's list still opens and takes the viewer's keys.
    await open("after the host's input");
    await viewer(press("ArrowDown"), press("Enter"));
    await waitFor("the second option chosen", () => site.page.evaluate(`list.value === "two"`), 3000).catch(() => {});
    assert.deepEqual((await logged(site.page, "change")).map((e) => e.value), ["two"]);
  });

  test("the suggestions of a field's datalist are in the picture and take the viewer's click, keys and Escape", async () => {
    const site = await openSite();
    const field = await middle(site.page, "fruit");
    const [bottom, top] = await site.page.evaluate("[fruit, backdrop].map((e) => e.getBoundingClientRect()).map((r, i) => i ? r.top : r.bottom)");
    // The suggestions (two rows) drop from the field's bottom over the green
    // backdrop: the rows of it they hide.
    const covered = (pic) => {
      const green = new Set(rowsOf(pic, BACKDROP_COLOR, field[0] - 90, field[0] + 90).map(Math.round));
      const rows = [];
      for (let y = Math.round(top) + 2; y < top + 100; y++) if (!green.has(y)) rows.push(y);
      return rows;
    };
    const cases = [
      ["a click on the first row", (rows) => viewer(click([field[0], Math.round(bottom + (rows.at(-1) - bottom) / 4)])), "apple"],
      ["ArrowDown and Enter", () => viewer(press("ArrowDown"), press("Enter")), "apple"],
      // A letter typed while they are open still reaches the field (which
      // then shows its suggestions anew).
      ["a letter, then Escape", async () => {
        await viewer(press("p"));
        await waitFor("the letter in the field", () => site.page.evaluate(`fruit.value === "ap"`), 3000).catch(() => {});
        await sleep(300);
        await viewer(press("Escape"));
      }, "ap"],
    ];
    for (const [what, pick, value] of cases) {
      await site.page.evaluate(`(fruit.value = "", fruit.blur(), null)`);
      assert.ok(await pictureWhere((p) => covered(p).length === 0), `${what}: suggestions left over`);
      await viewer(click(field), press("a"));
      const pic = await pictureWhere((p) => covered(p).length > 10);
      assert.ok(pic, `${what}: no picture shows the suggestions below the field`);
      await pick(covered(pic));
      await waitFor(`${what}: the field's value`, () => site.page.evaluate(`fruit.value === ${JSON.stringify(value)}`), 3000).catch(() => {});
      assert.equal(await site.page.evaluate("fruit.value"), value, what);
      assert.ok(await pictureWhere((p) => covered(p).length === 0), `${what}: the suggestions stay in the picture`);
    }
    nothingOutside(site, "the datalist");
  });

  test("selecting text, the context menu and dragging a link give other programs nothing", async (t) => {
    // The host user's own selections, owned by another program: taken
    // again before each step, so each is judged alone.
    const texts = { primary: "the host user's selection", clipboard: "the host user's clipboard" };
    const ownSelections = () => hostSelections(t, texts);
    // CLIPBOARD stays the host user's. The web engine takes PRIMARY for the
    // whole program when text is selected, and the program gives it up at
    // once: the host user's own is lost, as with any selection, but nobody
    // gets the site's text.
    const unchanged = (what) => {
      assert.equal(selection("clipboard"), texts.clipboard, `${what}: the CLIPBOARD selection`);
      assert.ok(["", texts.primary].includes(selection("primary")), `${what}: the PRIMARY selection is "${selection("primary")}"`);
    };
    const site = await openSite();
    const windows = programWindows();

    // Ctrl+A in the text field, a double click on a word.
    await ownSelections();
    await site.page.evaluate(`(area.value = "some text to select", null)`);
    await viewer(click(await middle(site.page, "area")), press("Control", "a"));
    await waitFor("all of the field selected", () => site.page.evaluate("area.selectionStart === 0 && area.selectionEnd === area.value.length"), 3000);
    await sleep(300);
    unchanged("Ctrl+A");
    const [wx, wy] = await middle(site.page, "words");
    await ownSelections();
    await viewer(click([wx, wy]), click([wx, wy]));
    await waitFor("the word selected", () => site.page.evaluate(`getSelection().toString().trim() === "beta"`), 3000);
    await sleep(300);
    unchanged("a double click");

    // A right click on the link: the page hears of it, no menu comes up, and
    // what would be its items are keys for the page.
    const link = await middle(site.page, "link");
    await ownSelections();
    await viewer(click(link, "right"));
    await waitFor("the page's contextmenu event", async () => (await logged(site.page, "contextmenu")).length === 1, 3000);
    await sleep(500);
    assert.deepEqual(programWindows(), windows, "a window came up on the right click");
    await viewer(Array(6).fill(press("ArrowDown")).flat(), press("Enter"));
    await sleep(500);
    unchanged("the right click's keys");
    assert.deepEqual(programWindows(), windows, "a window came up after the right click's keys");

    // The link dragged out of the window, over the other program's.
    await ownSelections();
    await viewer({ type: "mouse_move", ...at(link) }, { type: "mouse_down", button: "left", ...at(link) });
    for (const fx of [0.7, 0.8, 0.9, 1.0, 1.2, 1.5]) await viewer({ type: "mouse_move", x: fx, y: link[1] / SITE.height });
    await sleep(300);
    assert.deepEqual(await witness.command("owner XdndSelection", "owner"), { selection: "XdndSelection", window: null }, "a drag started");
    await viewer({ type: "mouse_up", button: "left", x: 1.5, y: link[1] / SITE.height });
    await sleep(300);
    assert.deepEqual(await witness.command("owner XdndSelection", "owner"), { selection: "XdndSelection", window: null }, "a drag started");
    await otherProgramGrabs("after the drag");
    unchanged("the drag");
    nothingOutside(site, "selections, menu and drag");
  });

  test("the site's colour field opens no window, and keys still reach the page", async () => {
    const site = await openSite();
    const windows = programWindows();
    await viewer(click(await middle(site.page, "color")));
    await sleep(1000);
    assert.deepEqual(programWindows(), windows, "a window came up");
    await viewer(click(await middle(site.page, "area")), press("o"), press("k"));
    await waitFor("the typed text", () => site.page.evaluate(`area.value === "ok"`), 3000).catch(() => {});
    assert.equal(await site.page.evaluate("area.value"), "ok");
    nothingOutside(site, "the colour field");
  });

  test("only the program's own site window gets the input and is captured, until it is gone", async (t) => {
    const site = await openSite();
    // Another program's window titled like it, lying over its lower left
    // part (none of the points used below), records what reaches it.
    const name = "Quorvel Site: my bank - Mail";
    const lookalike = spawnTied("stdbuf", ["-oL", "xev", "-geometry", "250x120+0+0", "-event", "keyboard", "-event", "button", "-event", "mouse", "-name", name],
      { env: { ...process.env, DISPLAY: D }, stdio: ["ignore", "pipe", "ignore"] });
    t.after(() => lookalike.kill());
    let reached = "";
    lookalike.stdout.on("data", (d) => (reached += d));
    const other = await waitFor("the look-alike window", () => X("xdotool", ["search", "--onlyvisible", "--name", name]).trim() || null);
    X("xdotool", ["windowmove", other, "20", "380"]);
    X("xdotool", ["windowactivate", "--sync", witness.id]);
    const reachedLookalike = () => reached.match(/^(KeyPress|KeyRelease|ButtonPress|ButtonRelease|MotionNotify) event/gm) ?? [];
    await waitFor("the look-alike in place", () => windowInfo(other, D).y >= 350, 5000);
    await sleep(300);
    reached = "";
    const mark = witness.mark();

    // A click and a key land in the page; so does the viewer's Alt+F4, and
    // the window stays.
    await viewer(click(await middle(site.page, "pad")), press("q"), press("Alt", "F4"));
    await sleep(1000);
    assert.deepEqual((await logged(site.page, "mousedown")).map((e) => e.target), ["pad"]);
    assert.deepEqual((await logged(site.page, "keydown")).map((e) => e.key), ["q", "Alt", "F4"]);
    assert.deepEqual(siteWindows(), [site.id], "the viewer's Alt+F4 closed the site window");
    assert.deepEqual(reachedLookalike(), []);

    // Minimised on the host: capture says so (the page ends the session on it).
    await program.cdp.evaluate("(window.captureErrors = [], null)");
    X("xdotool", ["windowminimize", "--sync", site.id]);
    await waitFor("the minimised window's capture error", () =>
      program.cdp.evaluate(`window.captureErrors.includes("restricted window not viewable (${site.hex})")`), 5000);
    await viewer(press("a"));
    X("xdotool", ["windowactivate", "--sync", site.id]);
    assert.ok(await pictureWhere((p) => p.width === SITE.width, 10000), "no frame of the window shown again");
    assert.deepEqual(witness.since(mark), [], "the other program saw the viewer's input");

    // Closed by the host user (the window manager's Alt+F4): nothing the
    // viewer sends lands anywhere, and capture finds the window gone.
    X("xdotool", ["key", "alt+F4"]);
    await waitFor("the site window closed", () => siteWindows().length === 0, 10000);
    reached = "";  // the host user's Alt+F4 ends on whichever window has the focus next
    await program.cdp.evaluate("(window.captureErrors = [], null)");
    await waitFor("the closed window's capture error", () =>
      program.cdp.evaluate(`window.captureErrors.includes("restricted window not found (${site.hex})")`), 5000);
    const closedMark = witness.mark();
    const before = hostPointer();
    const refused = { ok: false, error: `input refused: restricted window not found (${site.hex})` };
    for (const event of [
      { type: "mouse_move", x: 0.5, y: 0.5 },
      { type: "mouse_click", button: "left" },
      { type: "mouse_scroll", dx: 0, dy: 1 },
      { type: "key_down", key: "a" },
    ]) {
      assert.deepEqual(await program.invoke("inject_input", { event }), refused, event.type);
    }
    assert.deepEqual(await program.invoke("set_pointer", { x: 0.1, y: 0.1 }), refused);
    await sleep(300);
    assert.equal(hostPointer(), before);
    assert.deepEqual(reachedLookalike(), []);
    assert.deepEqual(witness.since(closedMark), []);
    // Nor is the look-alike captured in its place.
    await program.invoke("take_host_frame");
    await sleep(300);
    assert.deepEqual(await program.invoke("take_host_frame"), { ok: true, value: null });
  });

  test("the viewer's copy, cut and paste keys and middle button neither read nor write the host's clipboard, whatever the site's script does", async (t) => {
    // The host user's own CLIPBOARD and PRIMARY, owned by another program.
    const secrets = { clipboard: "HOSTCLIP-SECRET", primary: "HOSTPRIMARY-SECRET" };
    const ownSelections = () => hostSelections(t, secrets);
    for (const kind of ["clip-rewritten", "clip-framed"]) {
      const site = await openSite(kind);
      // The document the field lies in, in the page's or in its frame's.
      const doc = kind === "clip-framed" ? `document.getElementById("frame").contentDocument` : "document";
      const win = kind === "clip-framed" ? `document.getElementById("frame").contentWindow` : "window";
      await waitFor("the rewritten document", () => site.page.evaluate(`${doc}?.title === "clip" && ${doc}.readyState === "complete" && !!${win}.log`), 10000);
      const spot = (id) => site.page.evaluate(`(() => { const r = ${doc}.getElementById(${JSON.stringify(id)}).getBoundingClientRect();
        const f = ${kind === "clip-framed"} ? document.getElementById("frame").getBoundingClientRect() : { x: 0, y: 0 };
        return [Math.round(f.x + r.x + r.width / 2), Math.round(f.y + r.y + r.height / 2)]; })()`);
      const field = () => site.page.evaluate(`${doc}.getElementById("area").value`);
      const seen = () => site.page.evaluate(`${win}.log`);
      const area = await spot("area");

      // Pastes: the field gets nothing of the host's.
      await ownSelections();
      await viewer(click(area), press("Control", "v"), press("Shift", "Insert"), press("Control", "Shift", "v"), press("Control", "м"), click(area, "middle"));
      await sleep(500);
      assert.equal(await field(), "", `${kind}: pasted into the site`);

      // Copies and cuts of the site's text: the host's CLIPBOARD stays.
      await site.page.evaluate(`(${doc}.getElementById("area").value = "SITE-TEXT", null)`);
      await viewer(click(area), press("Control", "a"), press("Control", "c"), press("Control", "Insert"), press("Control", "x"), press("Shift", "Delete"));
      await sleep(500);
      assert.equal(selection("clipboard"), secrets.clipboard, `${kind}: the host's CLIPBOARD after the copy keys`);
      assert.equal(await field(), "SITE-TEXT", `${kind}: the cut keys cut`);

      // What the page saw of those keys and buttons: the modifiers, not the
      // keys they would have copied or pasted with, and no middle button.
      const events = (await seen()).map((e) => (e.key ? `${e.type} ${e.key}` : e.type));
      assert.ok(events.includes("keydown Control") && events.includes("keydown Shift") && events.includes("keydown a"), JSON.stringify(events));
      for (const gone of ["keydown v", "keydown V", "keydown c", "keydown x", "keydown Insert", "keydown Delete", "paste", "copy", "cut", "auxclick"]) {
        assert.ok(!events.includes(gone), `${kind}: the page saw ${gone}`);
      }
      assert.equal(events.filter((e) => e === "mousedown").length, 2, `${kind}: the left clicks`);

      // The site's own copy command on the viewer's click: the site's text
      // never reaches the host's CLIPBOARD (the program gives up what it took).
      await viewer(click(await spot("copy")));
      await waitFor("the site's copy command", async () => (await seen()).some((e) => e.type === "copied"), 3000);
      await sleep(300);
      assert.ok([secrets.clipboard, ""].includes(selection("clipboard")), `${kind}: the CLIPBOARD is "${selection("clipboard")}"`);
      assert.ok(["", secrets.primary].includes(selection("primary")), `${kind}: the PRIMARY is "${selection("primary")}"`);
      nothingOutside(site, kind);
    }

    // The program's own page, in front of the host user: its web clipboard
    // refuses to write while a site is open (the page then takes the
    // program's own road) instead of reporting a copy that is given up.
    const webCopy = async (text) => {
      const own = programWindows().filter((id) => !siteWindows().includes(id));
      X("xdotool", ["windowactivate", "--sync", own[0]]);
      const r = await program.cdp.send("Runtime.evaluate", { expression: `navigator.clipboard.writeText(${JSON.stringify(text)}).then(() => "written", (e) => e.name)`,
        awaitPromise: true, userGesture: true, returnByValue: true });
      return [r.result.value, selection("clipboard")];
    };
    assert.deepEqual(await webCopy("OWN-TEXT"), ["NotAllowedError", ""]);
    await program.invoke("clear_restricted_site");
    await waitFor("no site window", () => siteWindows().length === 0, 10000);
    assert.deepEqual(await webCopy("OWN-TEXT"), ["written", "OWN-TEXT"]);
  });
  test("on a host keymap whose layouts put other letters on the Latin keys, Ctrl with the letter on C, V or X neither copies nor pastes; the letters still type", async (t) => {
    // Georgian and Hindi beside US (US active): their letters are on the keys
    // of c, v and x, and the web engine names such a key by where it lies.
    X("setxkbmap", ["-layout", "us,ge,in"]);
    t.after(() => X("setxkbmap", ["-layout", "us"]));
    assert.match(X("setxkbmap", ["-query"]), /layout:\s+us,ge,in/);
    const secrets = { clipboard: "HOSTCLIP-SECRET", primary: "HOSTPRIMARY-SECRET" };
    const site = await openSite("clip-rewritten");
    await waitFor("the rewritten document", () => site.page.evaluate(`document.title === "clip" && document.readyState === "complete" && !!window.log`), 10000);
    const area = await middle(site.page, "area");
    const field = () => site.page.evaluate(`document.getElementById("area").value`);
    const setField = (text) => site.page.evaluate(`(document.getElementById("area").value = ${JSON.stringify(text)}, window.log = [], null)`);
    const seen = async () => (await site.page.evaluate("window.log")).map((e) => (e.key ? `${e.type} ${e.key}` : e.type));

    // Ctrl with the letters on V (Georgian, Hindi), with Shift too: no paste.
    await hostSelections(t, secrets);
    await setField("");
    await viewer(click(area), press("Control", "ვ"), press("Control", "Shift", "ვ"), press("Control", "न"), press("Control", "Shift", "न"));
    await sleep(500);
    assert.equal(await field(), "", "pasted into the site");
    let events = await seen();
    for (const gone of ["keydown ვ", "keydown न", "paste"]) assert.ok(!events.includes(gone), `the page saw ${gone}: ${JSON.stringify(events)}`);

    // Ctrl with the letters on C and X, the site's text selected: neither
    // copies nor cuts.
    await setField("SITE-TEXT");
    await viewer(click(area), press("Control", "a"), press("Control", "ც"), press("Control", "ხ"), press("Control", "Shift", "ხ"));
    await sleep(500);
    assert.equal(await field(), "SITE-TEXT", "the site's text was cut");
    assert.equal(selection("clipboard"), secrets.clipboard, "the host's CLIPBOARD after the copy and cut keys");
    events = await seen();
    for (const gone of ["keydown ც", "keydown ხ", "copy", "cut"]) assert.ok(!events.includes(gone), `the page saw ${gone}: ${JSON.stringify(events)}`);

    // Without Ctrl the letters type, and Ctrl with another letter (on the A
    // key: select all) still reaches the page.
    await setField("");
    await viewer(click(area), press("ვ"), press("ც"), press("ხ"), press("न"), press("Control", "ა"));
    await waitFor("the typed letters", async () => (await field()) === "ვცხन", 3000).catch(() => {});
    assert.equal(await field(), "ვცხन");
    assert.ok((await seen()).includes("keydown ა"), "Ctrl with the letter on A");
    assert.equal(await site.page.evaluate(`(() => { const a = document.getElementById("area"); return a.selectionEnd - a.selectionStart; })()`), 4, "select all");

    // A Latin letter is itself wherever it lies: on a Dvorak keymap Ctrl+k
    // (on the V key) reaches the page and pastes nothing, Ctrl+v does not.
    X("setxkbmap", ["-layout", "us", "-variant", "dvorak"]);
    await setField("");
    await viewer(click(area), press("Control", "k"), press("Control", "v"));
    await sleep(500);
    assert.equal(await field(), "", "pasted into the site on a Dvorak keymap");
    events = await seen();
    assert.ok(events.includes("keydown k") && !events.includes("keydown v") && !events.includes("paste"), JSON.stringify(events));
    nothingOutside(site, "keys of other layouts");
  });

  test("another program's drag of text or a file onto the site window is refused, and the site sees nothing of it", async (t) => {
    const source = spawnTied(DRAG_SOURCE_PROGRAM, [], { env: { ...process.env, DISPLAY: D }, stdio: ["pipe", "pipe", "inherit"] });
    t.after(() => source.kill());
    const lines = jsonLines(source);
    await waitFor("the drag source", () => lines.find((l) => l.ready), 10000);
    const file = path.join(home, "host-file.txt");
    fs.writeFileSync(file, "HOST-FILE-SECRET");
    const site = await openSite("rewritten");
    await waitFor("the rewritten document", () => site.page.evaluate(`document.title === "recorder" && !!window.log`), 10000);
    const box = windowInfo(site.id, D);
    const [ax, ay] = await middle(site.page, "area");
    for (const [kind, data] of [["text", "HOST-DRAG-TEXT"], ["file", file]]) {
      await site.page.evaluate("(log = [], null)");
      const from = lines.length;
      source.stdin.write(`drag ${site.hex} ${box.x + ax} ${box.y + ay} ${kind} ${data}\n`);
      await waitFor(`the ${kind} drag`, () => lines.slice(from).some((l) => l.done), 15000);
      const answers = lines.slice(from);
      assert.deepEqual(answers.filter((l) => l.status !== undefined).map((l) => l.status), [{ accept: false }, { accept: false }, { accept: false }], `${kind}: ${JSON.stringify(answers)}`);
      assert.deepEqual(answers.filter((l) => l.request), [], `${kind}: the site window asked for the data`);
      assert.ok(answers.some((l) => l.finished === null || l.finished?.accepted === false), `${kind}: ${JSON.stringify(answers)}`);
      await sleep(300);
      assert.deepEqual(await logged(site.page, "dragenter", "dragover", "drop", "file"), [], `${kind}: the site saw the drag`);
      assert.equal(await site.page.evaluate("area.value"), "", `${kind}: dropped into the field`);
    }
    // The page still takes the viewer's input.
    await viewer(click([ax, ay]), press("o"), press("k"));
    await waitFor("the typed text", () => site.page.evaluate(`area.value === "ok"`), 3000).catch(() => {});
    assert.equal(await site.page.evaluate("area.value"), "ok");
    nothingOutside(site, "another program's drag");
  });

  test("the host user's own copy and cut in the program's window reach the CLIPBOARD while a site is shown; the site's do not", async (t) => {
    // The program with its own page, beside the suite's; the host user's
    // CLIPBOARD is another program's to begin with.
    const own = await Program.start({ program: RELEASE_PROGRAM, home: makeHome(), display: D, ready: "document.readyState === 'complete' && !!document.getElementById('status')" });
    try {
      await ownCopies(t, own);
    } finally {
      await own.stop();
    }
  });
  async function ownCopies(t, own) {
    await hostSelections(t, { clipboard: "HOST-BEFORE" });
    const url = `http://127.0.0.1:${port}/clip-rewritten${++count}`;
    assert.deepEqual(await own.invoke("open_restricted_site", { allowedSites: [url] }), { ok: true, value: null });
    const win = await own.window();
    const ownWindow = () => {
      X("xdotool", ["windowactivate", "--sync", win.id]);
      return waitFor("the program's window active", () => activeWindow() === win.id, 5000);
    };
    // The host user selects text in a field of the program's page and
    // presses the keys on their own keyboard.
    const keysOn = async (text, keys) => {
      await own.cdp.evaluate(`(() => { const f = document.getElementById("remote-password"); f.value = ${JSON.stringify(text)}; f.focus(); f.select(); return null; })()`);
      await ownWindow();
      X("xdotool", ["key", "--clearmodifiers", keys]);
    };
    await keysOn("OWN-COPIED", "ctrl+c");
    await waitFor("the copy on the CLIPBOARD", () => selection("clipboard") === "OWN-COPIED", 5000).catch(() => {});
    assert.equal(selection("clipboard"), "OWN-COPIED", "Ctrl+C in the program's window");
    await keysOn("OWN-CUT", "ctrl+x");
    await waitFor("the cut on the CLIPBOARD", () => selection("clipboard") === "OWN-CUT", 5000).catch(() => {});
    assert.equal(selection("clipboard"), "OWN-CUT", "Ctrl+X in the program's window");
    assert.equal(await own.cdp.evaluate(`document.getElementById("remote-password").value`), "", "the cut text is still in the field");

    // The copy button: the page's two-step copy (its web clipboard refuses
    // while a site is shown, the native road takes the text).
    const r = await own.cdp.send("Runtime.evaluate", { expression: `document.getElementById("btn-copy-both").click()`, userGesture: true });
    assert.equal(r.exceptionDetails, undefined);
    await waitFor("the credentials on the CLIPBOARD", () => /^\d{9} \S{4,}$/.test(selection("clipboard")), 5000).catch(() => {});
    assert.match(selection("clipboard"), /^\d{9} \S{4,}$/, "the copy button");

    // The site's own copy command on the viewer's click still puts nothing
    // of the site on the CLIPBOARD.
    const page = await loadedSitePage(url, own);
    await waitFor("the rewritten site", () => page.evaluate(`document.title === "clip" && document.readyState === "complete" && !!window.log`), 10000);
    const before = selection("clipboard");
    await page.evaluate(`(document.getElementById("area").value = "SITE-TEXT", null)`);
    const [cx, cy] = await middle(page, "copy");
    const box = windowInfo(X("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(own.proc.pid), "--name", "^Quorvel Site —"]).trim(), D);
    for (const event of click([cx, cy]).map((e) => ({ ...e, x: cx / box.width, y: cy / box.height }))) {
      assert.deepEqual(await own.invoke("inject_input", { event }), { ok: true, value: null });
    }
    await waitFor("the site's copy command", async () => (await page.evaluate("window.log")).some((e) => e.type === "copied"), 3000);
    await sleep(300);
    assert.ok([before, ""].includes(selection("clipboard")), `the CLIPBOARD is "${selection("clipboard")}"`);
  }

  test("a site page whose process dies is loaded again; input in between is refused, and nothing the viewer held stays held", async () => {
    const site = await openSite();
    const pad = at(await middle(site.page, "pad"));
    await viewer({ type: "key_down", key: "Shift" }, { type: "mouse_move", ...pad }, { type: "mouse_down", button: "left", ...pad });
    await site.page.send("Page.crash", {}, 2000).catch(() => {});
    const answers = [];
    await waitFor("the site's page loaded again", async () => {
      const r = await program.invoke("inject_input", { event: { type: "key_up", key: "Shift" } });
      answers.push(r.ok ? "ok" : r.error);
      return r.ok;
    }, 20000, 50);
    assert.ok(answers.includes("input refused: the site's page stopped working and is loading again"), JSON.stringify(answers));
    assert.deepEqual([...new Set(answers)].filter((a) => a !== "ok" && !a.includes("loading again")), []);

    const page = await loadedSitePage(site.url);
    await viewer({ type: "mouse_move", ...at([100, 100]) }, press("a"));
    await waitFor("the new page's events", async () => (await logged(page, "keyup")).length > 0, 3000).catch(() => {});
    const seen = await logged(page, "mousemove", "keydown");
    assert.deepEqual(seen.map((e) => (e.type === "keydown" ? [e.key, e.shift] : ["move", e.buttons])), [["move", 0], ["a", false]]);
    nothingOutside(site, "the page's death");
  });

  test("a site page that dies a third time within a minute closes its window; a load that fails after a death keeps input refused", async () => {
    const refusedWhileDead = "input refused: the site's page stopped working and is loading again";
    const keyUp = async () => {
      const r = await program.invoke("inject_input", { event: { type: "key_up", key: "Shift" } });
      return r.ok ? "ok" : r.error;
    };
    const crash = (page) => page.send("Page.crash", {}, 2000).catch(() => {});

    // The site cannot be reached when it is loaded again: no page is there,
    // and input stays refused.
    let site = await openSite();
    failing.add(new URL(site.url).pathname);
    await crash(site.page);
    await waitFor("the refusal", async () => (await keyUp()) === refusedWhileDead, 5000);
    const answers = [];
    for (const end = Date.now() + 3000; Date.now() < end; await sleep(100)) answers.push(await keyUp());
    assert.deepEqual([...new Set(answers)], [refusedWhileDead]);
    failing.clear();
    assert.deepEqual(siteWindows(), [site.id]);
    await program.invoke("clear_restricted_site");
    await waitFor("no site window", () => siteWindows().length === 0, 10000);

    // Two deaths are loaded again; the third within a minute closes the
    // window, and what follows is refused as for any window that is gone.
    site = await openSite();
    let page = site.page;
    for (let death = 1; death <= 2; death++) {
      await crash(page);
      await waitFor(`loaded again after death ${death}`, async () => (await keyUp()) === "ok", 20000, 50);
      page = await loadedSitePage(site.url);
    }
    await program.cdp.evaluate("(window.captureErrors = [], null)");
    await crash(page);
    await waitFor("the site window closed", () => siteWindows().length === 0, 5000);
    assert.match(await keyUp(), /^input refused: restricted window not found \(/);
    await waitFor("capture reports the window gone", () =>
      program.cdp.evaluate(`window.captureErrors.includes("restricted window not found (${site.hex})")`), 5000);
    nothingOutside(site, "the page's deaths");
  });

  test("a word dragged out of a rewritten page or a frame reaches no other program's drop, and nothing waits on it", async (t) => {
    // Another program's windows that take drops: one lies on the site window
    // where the viewer drags to, the other is under the host's own pointer.
    async function dropTarget(title, x, y) {
      const proc = spawnTied(DROP_TARGET_PROGRAM, [title], { env: { ...process.env, DISPLAY: D }, stdio: ["pipe", "pipe", "inherit"] });
      t.after(() => proc.kill());
      const lines = jsonLines(proc);
      const id = String(Number((await waitFor(title, () => lines.find((l) => l.ready), 10000)).window));
      X("xdotool", ["windowmove", "--sync", id, String(x), String(y)]);
      return { lines, ...windowInfo(id, D) };
    }
    const cases = [
      ["a page rewritten by document.open()", "rewritten", "window"],
      ["a frame of the page's origin", "same-origin-frame", "frames[0]"],
      ["a srcdoc frame", "srcdoc-frame", "frames[0]"],
      // The web engine itself ends this one before it reaches Qt.
      ["an about:blank frame written by the page", "blank-frame", "frames[0]"],
    ];
    for (const [what, kind, win] of cases) {
      const site = await openSite(kind);
      const over = await dropTarget(`Drop here ${kind}`, 430, 80);
      const under = await dropTarget(`Drop under ${kind}`, 900, 100);
      X("xdotool", ["mousemove", String(under.x + 100), String(under.y + 60)]);
      await sleep(300);
      Object.assign(site, { mark: witness.mark(), pointer: hostPointer() });
      const box = windowInfo(site.id, D);
      const to = [over.x + over.width / 2 - box.x, over.y + over.height / 2 - box.y];
      const [wx, wy] = await middle(site.page, "words", win);

      // A double click picks the word, a press on it drags it over the
      // window that takes drops, and the release lets go there.
      await viewer(click([wx, wy]), click([wx, wy]));
      await waitFor(`${what}: the word picked`, () => site.page.evaluate(`${win}.getSelection().toString().trim() === "beta"`), 3000);
      await sleep(600);  // no triple click
      await site.page.evaluate(`(${win}.log = [], null)`);
      const answers = [];
      const send = async (cmd, args) => {
        const start = Date.now();
        const answer = await program.invoke(cmd, args);
        answers.push({ cmd, args, answer, ms: Date.now() - start });
      };
      await send("inject_input", { event: { type: "mouse_down", button: "left", ...at([wx, wy]) } });
      for (let i = 1; i <= 8; i++) {
        const spot = at([wx + ((to[0] - wx) * i) / 8, wy + ((to[1] - wy) * i) / 8]);
        await send("inject_input", { event: { type: "mouse_move", ...spot } });
        await send("set_pointer", spot);
      }
      await sleep(500);
      const during = await witness.command("owner XdndSelection", "owner");
      await send("inject_input", { event: { type: "mouse_up", button: "left", ...at(to) } });
      await sleep(500);
      assert.deepEqual([...over.lines, ...under.lines].filter((l) => !l.ready), [], `${what}: the drop targets got`);
      assert.deepEqual(during, { selection: "XdndSelection", window: null }, `${what}: a drag held XdndSelection`);
      assert.deepEqual(await witness.command("owner XdndSelection", "owner"), { selection: "XdndSelection", window: null }, what);
      assert.deepEqual(answers.filter((a) => !a.answer.ok || a.ms > 2000), [], `${what}: calls refused or held`);
      const log = await site.page.evaluate(`${win}.log`);
      assert.ok(log.some((e) => e.type === "dragstart"), `${what}: the page started no drag`);
      const seen = log.filter((e) => ["mousedown", "mouseup"].includes(e.type));
      assert.deepEqual(seen.map((e) => e.type), ["mousedown", "mouseup"], what);
      assert.equal(seen[0].target, "words", what);
      // The page still takes the viewer's input after it.
      await site.page.evaluate(`(${win}.log = [], null)`);
      await viewer(click(await middle(site.page, "pad", win)));
      await waitFor(`${what}: the click after`, async () => (await site.page.evaluate(`${win}.log`)).some((e) => e.type === "mouseup"), 3000);
      await otherProgramGrabs(`${what}: after the drag`);
      nothingOutside(site, what);
      await program.invoke("clear_restricted_site");
      await waitFor("no site window", () => siteWindows().length === 0, 10000);
    }
  });
});
