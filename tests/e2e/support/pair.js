// Two copies of the release program, "host" and "viewer", each in its own
// network namespace on its own X server, both pointed at the test signalling
// service and device registry running in the hub between them. Everything
// started here is stopped by `stop`, also when a test fails half-way.
import fs from "node:fs";
import path from "node:path";
import { Program, RELEASE_PROGRAM, makeHome, waitFor } from "./program.js";
import { TestNetwork } from "./netns.js";
import { XDisplay } from "./xdisplay.js";
import { SignalingService } from "../../support/signaling-service.js";

// Installs, once per page, a record of every text the status line shows.
const STATUS_LOG = `(() => {
  if (!window.__statusSeen) {
    window.__statusSeen = [];
    const record = () => {
      const el = document.getElementById("status");
      const t = el ? el.textContent : "";
      if (t && t !== window.__statusSeen[window.__statusSeen.length - 1]) window.__statusSeen.push(t);
    };
    new MutationObserver(record).observe(document, { subtree: true, childList: true, characterData: true });
    record();
  }
  return true;
})()`;

const SIDES = ["host", "viewer"];

export class ProgramPair {
  static async start({ program = RELEASE_PROGRAM, env = {} } = {}) {
    const pair = new ProgramPair();
    try {
      await pair.#start(program, env);
    } catch (e) {
      await pair.stop();
      throw e;
    }
    return pair;
  }

  constructor() {
    this.cleanups = [];
    this.homes = [];
    // Last resort when the test process ends without `stop` (a crash or an
    // uncaught error): nothing may outlive it.
    this.onExit = () => this.#stopNow();
    this.onSignal = (signal) => {
      this.#stopNow();
      process.exit(signal === "SIGINT" ? 130 : 143);
    };
    process.once("exit", this.onExit);
    process.once("SIGINT", this.onSignal);
    process.once("SIGTERM", this.onSignal);
  }

  async #start(program, env) {
    this.net = TestNetwork.create();
    this.cleanups.push(() => this.net.destroy());

    this.service = new SignalingService();
    const { port } = await this.service.listen("0.0.0.0");
    this.cleanups.push(() => this.service.close());

    const displays = await Promise.all(SIDES.map(() => XDisplay.start()));
    this.displays = Object.fromEntries(SIDES.map((side, i) => [side, displays[i]]));
    for (const d of displays) this.cleanups.push(() => d.stop());

    const t0 = Date.now();
    const copies = await Promise.allSettled(SIDES.map((side) => this.#startCopy(side, program, port, env)));
    this.startupMs = Date.now() - t0;
    const failed = copies.find((c) => c.status === "rejected");
    if (failed) throw failed.reason;
    this.host = copies[0].value;
    this.viewer = copies[1].value;
  }

  async #startCopy(side, program, port, env) {
    const { hubAddr, addr } = this.net.sides[side];
    const home = makeHome();
    this.homes.push(home);
    // where the copy saves what it receives
    fs.mkdirSync(path.join(home, "Downloads"));
    this.cleanups.push(() => fs.rmSync(home, { recursive: true, force: true }));
    const started = await Program.start({
      program,
      home,
      env,
      wrap: (cmd, args) => this.net.wrap(side, cmd, args),
      // The test reaches the page from the hub, so DevTools listens on the
      // namespace's own address.
      debugBind: "0.0.0.0",
      debugHost: addr,
      display: this.displays[side].name,
      ready: "document.readyState === 'complete' && !!document.getElementById('status')",
      settings: {
        QUORVEL_SIGNALING_URL: `ws://${hubAddr}:${port}/ws`,
        QUORVEL_SIGNALING_FALLBACK_URL: `ws://${hubAddr}:${port}`,
        QUORVEL_API_URL: `http://${hubAddr}:${port}`,
        // Host candidates on the namespaces' links are all the peer link needs.
        QUORVEL_ICE_SERVERS: "[]",
      },
    });
    this.cleanups.push(() => started.stop());
    const page = new UserPage(started, this.displays[side]);
    page.downloads = path.join(home, "Downloads");
    return page;
  }

  // The viewer's X screen point where its canvas shows the host's point hx,
  // hy; `rect` is the canvas's screen rectangle when the caller has it already.
  async viewerPointFor(hx, hy, rect = null) {
    const r = rect ?? (await this.viewer.screenRect("#remote-view"));
    const host = this.displays.host;
    return [Math.round(r.x + ((hx + 0.5) / host.width) * r.width), Math.round(r.y + ((hy + 0.5) / host.height) * r.height)];
  }

  // What the copies printed, for a failure's message.
  output() {
    const tail = (text) => text.split("\n").filter((l) => l.trim() !== "" && !/^\s+\*/.test(l)).slice(-25).join("\n");
    return SIDES.map((side) => `--- ${side} ---\n${this[side] ? tail(this[side].program.output) : "(not started)"}`).join("\n");
  }

  async stop() {
    process.removeListener("exit", this.onExit);
    process.removeListener("SIGINT", this.onSignal);
    process.removeListener("SIGTERM", this.onSignal);
    while (this.cleanups.length > 0) {
      const step = this.cleanups.pop();
      try {
        await step();
      } catch {
        // keep tearing down the rest
      }
    }
  }

  #stopNow() {
    if (this.stoppedNow) return;
    this.stoppedNow = true;
    for (const side of SIDES) this[side]?.program.proc.kill("SIGKILL");
    for (const d of Object.values(this.displays ?? {})) {
      for (const b of d.blocks) b.proc.kill("SIGKILL");
      d.wm?.kill("SIGKILL");
      d.xvfb.kill("SIGKILL");
    }
    this.net?.destroy();
    for (const home of this.homes) fs.rmSync(home, { recursive: true, force: true });
  }
}

// One copy's page, driven the way a user drives it: mouse and key events
// through DevTools, reading only what is on screen.
export class UserPage {
  constructor(program, display) {
    this.program = program;
    this.display = display;
    this.cdp = program.cdp;
  }

  eval(expr) {
    return this.cdp.evaluate(expr);
  }

  text(selector) {
    return this.eval(`document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`);
  }

  shown(id) {
    return this.eval(`(() => {
      const el = document.getElementById(${JSON.stringify(id)});
      return Boolean(el) && !el.classList.contains('hidden') && !el.hidden && el.getClientRects().length > 0;
    })()`);
  }

  waitText(selector, text, timeoutMs = 15000) {
    return waitFor(`${selector} to read "${text}"`, async () => (await this.text(selector)) === text, timeoutMs).catch(async (e) => {
      throw new Error(`${e.message} (it reads "${await this.text(selector)}")`);
    });
  }

  // Waits until the status line shows `text` now or has shown it since the
  // last text waited for: statuses move on quickly (a session can reach "HD ready" before a
  // poll sees "Connected"), so every text the line shows is kept in the page.
  async waitStatus(text, timeoutMs = 15000) {
    await this.eval(STATUS_LOG);
    const mark = this.statusMark ?? 0;
    return waitFor(`the status to read "${text}"`, async () => {
      const seen = await this.eval(`window.__statusSeen`);
      const i = seen.indexOf(text, mark);
      if (i < 0 && seen[seen.length - 1] !== text) return false;
      this.statusMark = i < 0 ? seen.length : i + 1;
      return true;
    }, timeoutMs).catch(async (e) => {
      throw new Error(`${e.message} (it reads "${await this.text("#status")}")`);
    });
  }

  waitShown(id, timeoutMs = 15000) {
    return waitFor(`#${id} to show`, () => this.shown(id), timeoutMs);
  }

  // This copy's ID and password as its home screen shows them.
  async credentials() {
    return { id: await this.text("#session-id"), password: await this.text("#session-password") };
  }

  // Where an element is on this copy's X screen, in screen pixels (the window
  // is frameless, so the page starts at the window's corner). For a canvas
  // scaled with object-fit: contain, the part its picture fills.
  async screenRect(selector) {
    const win = await this.program.window();
    const r = await this.eval(`(() => {
      const el = document.querySelector(${JSON.stringify(selector)});
      let { left, top, width, height } = el.getBoundingClientRect();
      if (el instanceof HTMLCanvasElement && el.width > 0 && el.height > 0 && getComputedStyle(el).objectFit === 'contain') {
        const s = Math.min(width / el.width, height / el.height);
        left += (width - el.width * s) / 2;
        top += (height - el.height * s) / 2;
        width = el.width * s;
        height = el.height * s;
      }
      return { left, top, width, height, dpr: devicePixelRatio };
    })()`);
    return { x: win.x + r.left * r.dpr, y: win.y + r.top * r.dpr, width: r.width * r.dpr, height: r.height * r.dpr };
  }

  async click(selector) {
    const box = await waitFor(`${selector} on screen`, () => this.eval(`(() => {
      const el = document.querySelector(${JSON.stringify(selector)});
      const r = el && el.getBoundingClientRect();
      return r && r.width > 0 && r.height > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
    })()`), 10000);
    const at = { x: Math.round(box.x), y: Math.round(box.y) };
    await this.cdp.send("Input.dispatchMouseEvent", { type: "mouseMoved", ...at });
    await this.cdp.send("Input.dispatchMouseEvent", { type: "mousePressed", ...at, button: "left", buttons: 1, clickCount: 1 });
    await this.cdp.send("Input.dispatchMouseEvent", { type: "mouseReleased", ...at, button: "left", buttons: 0, clickCount: 1 });
  }

  async type(text) {
    for (const ch of text) {
      const keyCode = ch.toUpperCase().charCodeAt(0);
      await this.cdp.send("Input.dispatchKeyEvent", { type: "keyDown", key: ch, text: ch, unmodifiedText: ch, windowsVirtualKeyCode: keyCode });
      await this.cdp.send("Input.dispatchKeyEvent", { type: "keyUp", key: ch, windowsVirtualKeyCode: keyCode });
    }
  }

  // Picks `file` in a file input, as the file picker would.
  async pickFile(selector, file) {
    const { root } = await this.cdp.send("DOM.getDocument", { depth: 0 });
    const { nodeId } = await this.cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
    await this.cdp.send("DOM.setFileInputFiles", { nodeId, files: [file] });
  }

  // Clicks into a field, empties it and types `text`.
  async fill(selector, text) {
    await this.click(selector);
    await this.eval(`document.querySelector(${JSON.stringify(selector)}).select()`);
    await this.cdp.send("Input.dispatchKeyEvent", { type: "keyDown", key: "Backspace", code: "Backspace", windowsVirtualKeyCode: 8 });
    await this.cdp.send("Input.dispatchKeyEvent", { type: "keyUp", key: "Backspace", code: "Backspace", windowsVirtualKeyCode: 8 });
    await this.type(text);
  }
}
