// An X server of a test's own (Xvfb with openbox), plus what the whole-program
// tests need on it: solid colour blocks as known screen content and the pixels
// of the screen as the user would see them.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { spawnTied, waitFor, windowInfo } from "./program.js";

function stopProcess(proc) {
  if (!proc || proc.exitCode !== null || proc.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => proc.kill("SIGKILL"), 3000);
    proc.once("exit", () => {
      clearTimeout(timer);
      resolve();
    });
    proc.kill("SIGTERM");
  });
}

export class XDisplay {
  static async start({ width = 1280, height = 800 } = {}) {
    // These servers start inside the test's network namespace, where another
    // namespace's server is invisible (X's abstract sockets are per namespace)
    // and this Xvfb writes no lock file: -displayfd would pick :0 again and
    // delete the outer server's socket file on exit. Take a number nobody uses.
    let number;
    for (let tries = 0; tries < 100 && number === undefined; tries++) {
      const n = 200 + Math.floor(Math.random() * 700);
      if (!fs.existsSync(`/tmp/.X11-unix/X${n}`) && !fs.existsSync(`/tmp/.X${n}-lock`)) number = n;
    }
    if (number === undefined) throw new Error("no free X display number");
    const xvfb = spawnTied("Xvfb", [`:${number}`, "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp", "-noreset"], {
      stdio: ["ignore", "ignore", "pipe"],
    });
    const display = new XDisplay(xvfb, width, height);
    display.name = `:${number}`;
    try {
      await waitFor("Xvfb to start", () => fs.existsSync(`/tmp/.X11-unix/X${number}`) && display.run("xprop", ["-root", "-len", "0"]) !== "", 10000, 50);
      display.wm = spawnTied("openbox", [], { env: display.env(), stdio: "ignore" });
      await waitFor("the window manager", () => /_NET_SUPPORTING_WM_CHECK\(WINDOW\)/.test(display.run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"])), 10000);
    } catch (e) {
      await display.stop();
      throw e;
    }
    return display;
  }

  constructor(xvfb, width, height) {
    this.xvfb = xvfb;
    this.width = width;
    this.height = height;
    this.blocks = [];
  }

  env(extra = {}) {
    return { ...process.env, DISPLAY: this.name, ...extra };
  }

  run(cmd, args) {
    try {
      return execFileSync(cmd, args, { encoding: "utf8", env: this.env(), stdio: ["ignore", "pipe", "pipe"] });
    } catch (e) {
      return e.stdout ?? "";
    }
  }

  // A solid block of `color` ("#rrggbb") at x, y, above every managed window
  // (override-redirect, so the window manager neither frames nor moves it).
  async drawBlock({ x, y, width, height, color }) {
    const proc = spawnTied("xmessage", [
      "-buttons", "", "-bg", color, "-fg", color, "-geometry", `${width}x${height}+${x}+${y}`,
      "-xrm", "*overrideRedirect: true", "-xrm", "*borderWidth: 0", " ",
    ], { env: this.env(), stdio: "ignore" });
    const block = { proc, x, y, width, height, color };
    this.blocks.push(block);
    const want = hexToRgb(color);
    await waitFor(`the ${color} block`, () => sameColor(this.pixel(x + (width >> 1), y + (height >> 1)), want, 0), 5000);
    return block;
  }

  // Four blocks filling the screen's quarters: red, green, blue, yellow. Big
  // flat areas, so video coding keeps their colours.
  async drawQuarters() {
    const w = this.width >> 1;
    const h = this.height >> 1;
    const colors = ["#ff0000", "#00ff00", "#0000ff", "#ffff00"];
    return Promise.all(colors.map((color, i) => this.drawBlock({ x: (i % 2) * w, y: (i >> 1) * h, width: w, height: h, color })));
  }

  // A window at x, y that records the key presses and button presses it gets
  // (xev), as the witness of input arriving on this display. It is focused, so
  // typed keys land in it. Each event carries `at`, when its report came in.
  // `name` is its title.
  async recordInput({ x, y, width, height, name = "qv-input-witness" }) {
    // line-buffered, so each report comes as the event happens
    const proc = spawnTied("stdbuf", [
      "-oL", "xev", "-geometry", `${width}x${height}+${x}+${y}`, "-event", "keyboard", "-event", "button", "-name", name,
    ], { env: this.env(), stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    const arrivals = [];
    proc.stdout.on("data", (d) => {
      out += d;
      // the clock the benchmark reads: the wall clock with its fraction
      arrivals.push({ end: out.length, at: performance.timeOrigin + performance.now() });
    });
    const events = () => parseXev(out).map(({ offset, ...e }) => ({ ...e, at: arrivals.find((a) => a.end > offset)?.at }));
    const witness = { proc, x, y, width, height, color: null, events };
    this.blocks.push(witness);
    const id = await waitFor("the input witness window", () => this.run("xdotool", ["search", "--onlyvisible", "--name", name]).trim().split("\n")[0], 5000);
    this.run("xdotool", ["windowmove", id, String(x), String(y)]);
    this.run("xdotool", ["windowactivate", "--sync", id]);
    // where it really is: the window manager's frame shifts it
    const info = windowInfo(id, this.name);
    Object.assign(witness, { x: info.x, y: info.y, width: info.width, height: info.height });
    return witness;
  }

  // The desktop clipboard's text on this display ("" when nobody owns it).
  clipboard() {
    return this.run("xclip", ["-selection", "clipboard", "-o"]);
  }

  // Puts `text` on this display's clipboard; xclip stays as its owner.
  async setClipboard(text) {
    const proc = spawnTied("xclip", ["-selection", "clipboard", "-i", "-loops", "0"], { env: this.env(), stdio: ["pipe", "ignore", "ignore"] });
    proc.stdin.end(text);
    this.blocks.push({ proc });
    await waitFor("the clipboard text", () => this.clipboard() === text, 5000);
  }

  async clearBlocks() {
    const blocks = this.blocks;
    this.blocks = [];
    await Promise.all(blocks.map((b) => stopProcess(b.proc)));
  }

  // The screen (or a part of it) as RGB bytes, read back through the X server.
  capture({ x = 0, y = 0, width = this.width, height = this.height } = {}) {
    const shot = parseXwd(execFileSync("xwd", ["-root", "-silent"], { env: this.env(), maxBuffer: 64 << 20 }));
    const data = Buffer.alloc(width * height * 3);
    for (let row = 0; row < height; row++) {
      for (let col = 0; col < width; col++) {
        data.set(shot.rgb(x + col, y + row), (row * width + col) * 3);
      }
    }
    return {
      x, y, width, height, data,
      at(px, py) {
        const i = ((py - y) * width + (px - x)) * 3;
        return [data[i], data[i + 1], data[i + 2]];
      },
    };
  }

  pixel(px, py) {
    return this.capture({ x: px, y: py, width: 1, height: 1 }).at(px, py);
  }

  async stop() {
    await this.clearBlocks();
    await stopProcess(this.wm);
    await stopProcess(this.xvfb);
  }
}

// An X window dump of a true-colour screen (24 or 32 bits per pixel).
export function parseXwd(buf) {
  const field = (i) => buf.readUInt32BE(i * 4);
  const headerSize = field(0);
  const [width, height, byteOrder, bitsPerPixel, bytesPerLine] = [field(4), field(5), field(7), field(11), field(12)];
  const masks = [field(14), field(15), field(16)];
  const ncolors = field(19);
  if (bitsPerPixel !== 32 && bitsPerPixel !== 24) throw new Error(`xwd: ${bitsPerPixel} bits per pixel`);
  const start = headerSize + ncolors * 12;
  const bytes = bitsPerPixel / 8;
  const shifts = masks.map((m) => Math.clz32(1) - Math.clz32(m & -m));
  return {
    width,
    height,
    rgb(px, py) {
      if (px < 0 || py < 0 || px >= width || py >= height) throw new Error(`xwd: ${px},${py} is off the screen`);
      const i = start + py * bytesPerLine + px * bytes;
      const v = bytes === 4
        ? (byteOrder === 0 ? buf.readUInt32LE(i) : buf.readUInt32BE(i))
        : (byteOrder === 0 ? buf.readUIntLE(i, 3) : buf.readUIntBE(i, 3));
      return masks.map((m, k) => ((v & m) >>> shifts[k]) & 255);
    },
  };
}

// Compares the middle of each block drawn on a `source` screen with the same
// spot of a picture of that screen shown at `rect` on this one (a viewer's
// canvas). Gives the spots that differ, empty when the picture matches.
export function pictureMismatches(shot, rect, source, blocks, tolerance = 40) {
  const bad = [];
  for (const b of blocks) {
    const fx = (b.x + b.width / 2) / source.width;
    const fy = (b.y + b.height / 2) / source.height;
    const px = Math.round(rect.x + fx * rect.width);
    const py = Math.round(rect.y + fy * rect.height);
    const got = shot.at(px, py);
    if (!sameColor(got, hexToRgb(b.color), tolerance)) bad.push({ block: b.color, at: [px, py], got });
  }
  return bad;
}

// The presses in xev's report: {type: "key", key} with the key's name, or
// {type: "button", button, x, y} with screen coordinates; `offset` is where
// the event's report starts in `text`.
export function parseXev(text) {
  const events = [];
  let offset = 0;
  for (const chunk of text.split(/\n(?=\S)/)) {
    const root = chunk.match(/root:\((-?\d+),(-?\d+)\)/);
    if (chunk.startsWith("KeyPress event")) {
      const key = chunk.match(/keysym 0x[0-9a-f]+, ([^)]+)\)/);
      if (key) events.push({ type: "key", key: key[1], offset });
    } else if (chunk.startsWith("ButtonPress event") && root) {
      // time: the X server's, in milliseconds
      const time = Number(chunk.match(/time (\d+)/)?.[1]);
      events.push({ type: "button", button: Number(chunk.match(/button (\d+)/)[1]), x: Number(root[1]), y: Number(root[2]), time, offset });
    }
    offset += chunk.length + 1;
  }
  return events;
}

export function hexToRgb(hex) {
  const n = parseInt(hex.replace("#", ""), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

// Equal within `tolerance` per channel (video coding shifts colours a little).
export function sameColor(a, b, tolerance = 24) {
  return a.length === 3 && a.every((v, i) => Math.abs(v - b[i]) <= tolerance);
}
