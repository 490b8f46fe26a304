// Latency and cost of the whole program, two real copies as in the
// whole-program tests:
//   glass-to-glass: a block on the host's screen changes colour (one of four
//                   override-redirect blocks is raised) until the viewer shows
//                   it, read twice: on the viewer's canvas (the page reads the
//                   pixel every animation frame, just before the frame is
//                   shown) and on the viewer's X screen (xpoke reads one root
//                   pixel about every millisecond), the web view's compositing
//                   included;
//   click-to-host:  a click on the viewer's window until the host's X server
//                   reports the button press to a window there (xev, reports
//                   time-stamped as they come in);
// plus the CPU use of both copies idle in Ready and while they stream, the
// pictures the viewer draws per second against those it receives, and both
// copies' memory. Both times start when the change is asked of xpoke (a small
// X client of this folder, built here), which makes it at once. Prints
// figures; asserts nothing.
// Run as root inside a private network namespace, as scripts/test.sh does:
//   unshare -n -- sh -c 'ip link set lo up && exec node tests/e2e/bench/latency.mjs'
// QUORVEL_BENCH_SAMPLES (50) samples per measure, QUORVEL_BENCH_IDLE_S (10)
// seconds of idle measure, QUORVEL_BENCH_SOAK_S (0) seconds of streaming
// afterwards to show memory growth.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { ProgramPair } from "../support/pair.js";
import { hexToRgb, sameColor } from "../support/xdisplay.js";
import { sleep, waitFor } from "../support/program.js";

const SAMPLES = Number(process.env.QUORVEL_BENCH_SAMPLES ?? 50);
const IDLE_S = Number(process.env.QUORVEL_BENCH_IDLE_S ?? 10);
const SOAK_S = Number(process.env.QUORVEL_BENCH_SOAK_S ?? 0);
const COLORS = ["#d01010", "#10b020", "#1030d0", "#e0c000"];

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const stats = (xs) => `median ${quantile(xs, 0.5).toFixed(1)} ms, p95 ${quantile(xs, 0.95).toFixed(1)} ms (${xs.length} samples)`;

// Every process below `pid` (the program and its web-view helpers).
function tree(pid) {
  const kids = new Map();
  for (const d of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(d));
    } catch { /* gone */ }
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++) out.push(...(kids.get(out[i]) ?? []));
  return out;
}
function cpuTicks(pids) {
  let total = 0;
  for (const p of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, "utf8");
      const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      total += Number(f[11]) + Number(f[12]);
    } catch { /* gone */ }
  }
  return total;
}

// Summed over `pids`: resident set and proportional set size (shared pages
// split between the processes that map them), in MB.
function memory(pids) {
  let rss = 0;
  let pss = 0;
  for (const p of pids) {
    try {
      const rollup = fs.readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      rss += Number(rollup.match(/^Rss:\s+(\d+)/m)?.[1] ?? 0);
      pss += Number(rollup.match(/^Pss:\s+(\d+)/m)?.[1] ?? 0);
    } catch { /* gone */ }
  }
  return { rss: rss / 1024, pss: pss / 1024 };
}
const memoryText = (page) => {
  const m = memory(tree(page.program.proc.pid));
  return `RSS ${m.rss.toFixed(0)} MB, PSS ${m.pss.toFixed(0)} MB`;
};

// CPU use of each page's copy (all its processes) while `work` runs, in % of
// one core.
async function cpuDuring(pages, work) {
  const ticks0 = pages.map((p) => cpuTicks(tree(p.program.proc.pid)));
  const wall0 = Date.now();
  const result = await work();
  const seconds = (Date.now() - wall0) / 1000;
  const cpu = pages.map((p, i) => (((cpuTicks(tree(p.program.proc.pid)) - ticks0[i]) / 100 / seconds) * 100).toFixed(0));
  return { cpu, result };
}

// xpoke on `display`: `poke("raise 0x…")` makes the change and resolves once
// the X server has it.
function startPoker(display) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qv-xpoke-"));
  const exe = path.join(dir, "xpoke");
  const source = path.join(path.dirname(fileURLToPath(import.meta.url)), "xpoke.c");
  execFileSync("cc", ["-O2", "-o", exe, source, "-lX11", "-lXtst"]);
  const proc = spawn(exe, [], { env: display.env(), stdio: ["pipe", "pipe", "inherit"] });
  const waiting = [];
  let buffered = "";
  proc.stdout.on("data", (d) => {
    buffered += d;
    let nl;
    while ((nl = buffered.indexOf("\n")) >= 0) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      waiting.shift()?.(line);
    }
  });
  const ask = (line) => new Promise((resolve) => {
    waiting.push(resolve);
    proc.stdin.write(`${line}\n`);
  });
  return {
    poke: async (line) => {
      const answer = await ask(line);
      if (answer !== "ok") throw new Error(`xpoke: ${line}: ${answer}`);
    },
    // resolves with the wall-clock time the pixel at x, y showed `rgb`, or 0
    watch: async (x, y, [r, g, b], timeoutMs) => {
      const hex = ((r << 16) | (g << 8) | b).toString(16).padStart(6, "0");
      const answer = await ask(`watch ${x} ${y} ${hex} 48 ${timeoutMs}`);
      return answer.startsWith("seen ") ? Number(answer.slice(5)) : 0;
    },
    stop: () => {
      proc.stdin.end();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

const BLOCK = { x: 860, y: 480, width: 240, height: 200 };

// Four blocks of different colours stacked on one spot of the host's screen;
// raising one is a colour change of a known moment.
async function colourBlocks(host) {
  // the blocks are override-redirect and so carry no name: each is the new
  // top-level window of the block's size and place
  const where = `${BLOCK.width}x${BLOCK.height}+${BLOCK.x}+${BLOCK.y}`;
  const topWindows = () => new Set(host.run("xwininfo", ["-root", "-children"]).split("\n")
    .filter((line) => line.includes(` ${where} `)).map((line) => line.trim().split(" ")[0]));
  const blocks = [];
  for (const color of COLORS) {
    const before = topWindows();
    await host.drawBlock({ ...BLOCK, color });
    const id = [...topWindows()].find((w) => !before.has(w));
    if (!id) throw new Error(`no window for the ${color} block`);
    blocks.push({ id, color, rgb: hexToRgb(color) });
  }
  for (const b of blocks) {
    host.run("xdotool", ["windowraise", b.id]);
    const got = host.pixel(BLOCK.x + BLOCK.width / 2, BLOCK.y + BLOCK.height / 2);
    if (!sameColor(got, b.rgb, 7)) throw new Error(`raising ${b.id} shows ${got}, not ${b.color}`);
  }
  return blocks;
}

// With QUORVEL_BENCH_TRACE set, each glass-to-glass sample also prints when
// its picture passed each step: taken from the native side and sent on the
// host, given to the decoder and drawn on the viewer (the first large frame
// after the change, a still screen sending only small ones); each click
// prints when it passed each step on its way to the host's X server, and each
// level ends with where a click's time goes.
//
// One clock for every time here, in the pages and in xpoke:
// performance.timeOrigin + performance.now(), the wall clock at the process's
// start plus the machine's monotonic clock since, which is the same clock in
// every process of the machine (unless the wall clock is set meanwhile). An
// input event's own time stamp and the X server's time of an event are on the
// monotonic clock too, in whole milliseconds for the X server.
const TRACE = Boolean(process.env.QUORVEL_BENCH_TRACE);
const now = () => performance.timeOrigin + performance.now();
const PAGE_CLOCK = "const now = () => performance.timeOrigin + performance.now();";
// The type code of a control channel input packet (2: mouse_down), 0 for any
// other message.
const PACKET_TYPE = `const packetType = (d) => {
  const b = d instanceof ArrayBuffer ? new Uint8Array(d) : ArrayBuffer.isView(d) ? new Uint8Array(d.buffer, d.byteOffset, d.byteLength) : null;
  return b && b.length > 3 && b[0] === 0x51 && b[1] === 0x4a ? b[3] : 0;
};`;
const MOUSE_DOWN = 2;
const HOST_HOOKS = `(async () => {
  ${PAGE_CLOCK}
  ${PACKET_TYPE}
  const log = (window.__trace = []);
  // The shell's bridge object is frozen, so the watching bridge goes in
  // where the page takes a stand-in bridge.
  const { bridge, setBridge } = await import("./bridge.js");
  const real = bridge();
  const invoke = (cmd, args) => {
    const asked = now();
    if (cmd === "inject_input" && args.event.type === "mouse_down") {
      return real.invoke(cmd, args).finally(() => log.push(["injected", asked, now(), 0]));
    }
    if (cmd !== "take_host_frame") return real.invoke(cmd, args);
    return real.invoke(cmd, args).then((f) => {
      if (f) log.push(["taken", asked, now(), (f.data || f.data_base64 || "").length]);
      return f;
    });
  };
  setBridge({ ...real, invoke });
  const { S } = await import("./state.js");
  // the page's own listener came first and has passed the event on by now:
  // the message's own time stamp is when it reached the page
  S.controlChannel.addEventListener("message", (e) => {
    log.push(["received", performance.timeOrigin + e.timeStamp, now(), e.data.byteLength ?? e.data.length, packetType(e.data)]);
  });
  // the click's copy relayed by the signalling service
  S.ws.addEventListener("message", (e) => {
    if (typeof e.data !== "string" || !e.data.includes("relay_input")) return;
    const m = JSON.parse(e.data);
    if (m.type === "relay_input" && m.event?.type === "mouse_down") log.push(["relayed", performance.timeOrigin + e.timeStamp, now(), e.data.length]);
  });
  const send = RTCDataChannel.prototype.send;
  RTCDataChannel.prototype.send = function (d) {
    if (this.label === "quorvel") log.push(["sent", now(), now(), d.byteLength ?? d.length]);
    return send.call(this, d);
  };
  return true;
})()`;
const VIEWER_HOOKS = `(() => {
  ${PAGE_CLOCK}
  ${PACKET_TYPE}
  const log = (window.__trace = []);
  import("./state.js").then(({ S }) => S.dataChannel.addEventListener("message", (e) => {
    log.push(["arrived", now(), now(), e.data.byteLength ?? e.data.length]);
  }));
  addEventListener("pointerdown", (e) => log.push(["pressed", performance.timeOrigin + e.timeStamp, now(), 0]), true);
  const send = RTCDataChannel.prototype.send;
  RTCDataChannel.prototype.send = function (d) {
    if (this.label === "quorvel-ctrl") log.push(["control", now(), now(), d.byteLength ?? d.length, packetType(d)]);
    return send.call(this, d);
  };
  const decode = VideoDecoder.prototype.decode;
  VideoDecoder.prototype.decode = function (chunk) {
    log.push(["decode", now(), now(), chunk.byteLength, this.decodeQueueSize]);
    return decode.call(this, chunk);
  };
  for (const name of ["drawImage", "putImageData"]) {
    const draw = CanvasRenderingContext2D.prototype[name];
    CanvasRenderingContext2D.prototype[name] = function (...a) {
      const r = draw.apply(this, a);
      const p = window.__probe;
      const d = p ? this.getImageData(Math.floor(p[0] * this.canvas.width), Math.floor(p[1] * this.canvas.height), 1, 1).data : [];
      log.push(["drawn", now(), now(), 0, Array.from(d).slice(0, 3).join(",")]);
      return r;
    };
  }
  return true;
})()`;

const takeTrace = (page) => page.eval("JSON.stringify((window.__trace || []).splice(0))").then(JSON.parse);

// The X server stamps an event with the monotonic clock in whole milliseconds,
// 32 bits of it; on the benchmark's clock that moment is:
function fromServerTime(serverMs) {
  const mono = Number(process.hrtime.bigint()) / 1e6;
  const at = now();
  return at - ((((mono - serverMs) % 2 ** 32) + 2 ** 32) % 2 ** 32);
}

// A click's way, in order: each step's name, how it reads off a sample and
// which step it follows (the one before it unless named; after the X server
// has the press, its answer to the page and xev's report go their own ways).
const CLICK_STEPS = [
  ["the viewer's input event (its time stamp)", (s) => s.event],
  ["the viewer's page has it", (s) => s.handled],
  ["sent on the control channel", (s) => s.sent],
  ["the host's page receives it (the first copy)", (s) => s.received],
  ["inject_input asked", (s) => s.injectAsked],
  ["the host's X server's time of the press", (s) => s.server],
  ["inject_input answered", (s) => s.injectAnswered],
  ["xev on the host reports the press", (s) => s.reported, (s) => s.server],
];

// When one click passed each step (times on the benchmark's clock, absent
// where a step was not seen).
async function clickSteps(pair, t0, press) {
  const steps = [...(await takeTrace(pair.host)), ...(await takeTrace(pair.viewer))].filter(([, when]) => when >= t0 - 5);
  const first = (name, type) => steps.find(([n, , , , t]) => n === name && (type === undefined || t === type));
  const [pressed, sent, injected] = [first("pressed"), first("control", MOUSE_DOWN), first("injected")];
  // the first of its two copies, the channel's and the relayed one
  const [received] = [first("received", MOUSE_DOWN), first("relayed")].filter(Boolean).sort((a, b) => a[1] - b[1]);
  return {
    t0,
    event: pressed?.[1],
    handled: pressed?.[2],
    sent: sent?.[1],
    received: received?.[1],
    relayedFirst: received?.[0] === "relayed",
    injectAsked: injected?.[1],
    injectAnswered: injected?.[2],
    server: Number.isFinite(press?.time) ? fromServerTime(press.time) : undefined,
    reported: press?.at,
  };
}

function clickTraceLine(s) {
  const ms = (at) => (at === undefined ? "-" : (at - s.t0).toFixed(1));
  return `event ${ms(s.event)} handled ${ms(s.handled)} sent ${ms(s.sent)} received ${ms(s.received)}${s.relayedFirst ? " (relayed)" : ""} inject asked ${ms(s.injectAsked)} X server ${ms(s.server)} inject answered ${ms(s.injectAnswered)} reported ${ms(s.reported)}`;
}

// Where a click's time goes: for each step, the median and 95th percentile of
// its time since the viewer's input event, and the median of its own part
// (since the step it follows).
function clickBreakdown(samples) {
  const cell = (xs, q) => (xs.length ? quantile(xs, q).toFixed(1) : "-");
  // the first step's part is since xpoke made the click on the viewer's X server
  const rows = CLICK_STEPS.map(([name, read, follows], i) => {
    const before = follows ?? (i === 0 ? (s) => s.t0 : CLICK_STEPS[i - 1][1]);
    const seen = samples.filter((s) => read(s) !== undefined);
    return [
      name,
      seen.filter((s) => s.event !== undefined).map((s) => read(s) - s.event),
      seen.filter((s) => before(s) !== undefined).map((s) => read(s) - before(s)),
    ];
  });
  const width = Math.max(...rows.map(([name]) => name.length));
  const lines = rows.map(([name, since, own]) => `  ${name.padEnd(width)}  ${cell(since, 0.5).padStart(6)}  ${cell(since, 0.95).padStart(6)}  ${cell(own, 0.5).padStart(6)}`);
  const relayed = samples.filter((s) => s.relayedFirst).length;
  return [
    `  ${"step (ms)".padEnd(width)}  ${"median".padStart(6)}  ${"p95".padStart(6)}  ${"part".padStart(6)}`,
    ...lines,
    `  (median and p95 since the viewer's input event; part: median since the step before (xev's report: since the X server's time), for the event since xpoke made the click; ${samples.length} clicks` +
      `${relayed ? `, in ${relayed} of them the copy relayed by the signalling service came first` : ""})`,
  ].join("\n");
}

async function traceLine(pair, t0, seen) {
  const take = takeTrace;
  const steps = [...(await take(pair.host)), ...(await take(pair.viewer))].filter(([, at]) => at >= t0);
  if (process.env.QUORVEL_BENCH_DUMP) console.log(steps.map(([n, a, b, sz, c]) => `${n[0]}${n === "drawn" ? c : sz}${n === "decode" ? `q${c}` : ""}@${(a - t0).toFixed(1)}${b !== a ? `-${(b - t0).toFixed(1)}` : ""}`).join(" "));
  const big = (name) => steps.find(([n, , , size]) => n === name && size > 1500);
  const taken = big("taken");
  const sent = big("sent");
  const decoded = big("decode");
  const drawn = decoded && steps.find(([n, at]) => n === "drawn" && at >= decoded[1]);
  const ms = (step, k = 2) => (step ? (step[k] - t0).toFixed(1) : "-");
  return `asked ${ms(taken, 1)} taken ${ms(taken)} (${taken?.[3] ?? 0} B) sent ${ms(sent)} decode ${ms(decoded)} drawn ${ms(drawn)} seen ${seen ? (seen - t0).toFixed(1) : "-"}`;
}

async function glassToGlass(pair, hostPoker, viewerPoker, blocks, samples) {
  const host = pair.displays.host;
  const hx = BLOCK.x + BLOCK.width / 2;
  const hy = BLOCK.y + BLOCK.height / 2;
  const fx = hx / host.width;
  const fy = hy / host.height;
  const [sx, sy] = await pair.viewerPointFor(hx, hy);
  const canvas = [];
  const screen = [];
  let shown = blocks.length - 1;
  for (let i = 0; i < samples; i++) {
    shown = (shown + 1) % blocks.length;
    const [r, g, b] = blocks[shown].rgb;
    await pair.viewer.eval(`(() => {
      window.__probe = [${fx}, ${fy}];
      const c = document.getElementById("remote-view");
      const ctx = c.getContext("2d");
      window.__seenAt = 0;
      const look = () => {
        const d = ctx.getImageData(Math.floor(${fx} * c.width), Math.floor(${fy} * c.height), 1, 1).data;
        if (Math.abs(d[0] - ${r}) < 48 && Math.abs(d[1] - ${g}) < 48 && Math.abs(d[2] - ${b}) < 48) window.__seenAt = performance.timeOrigin + performance.now();
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
      return true;
    })()`);
    const onScreen = viewerPoker.watch(sx, sy, blocks[shown].rgb, 3000);
    const t0 = now();
    await hostPoker.poke(`raise ${blocks[shown].id}`);
    const seen = await waitFor("the colour on the viewer", () => pair.viewer.eval("window.__seenAt"), 3000, 2).catch(() => 0);
    if (seen) canvas.push(seen - t0);
    const atScreen = await onScreen;
    if (atScreen) screen.push(atScreen - t0);
    if (TRACE) console.log(`glass-to-glass ${i}: ${await traceLine(pair, t0, seen)} on screen ${atScreen ? (atScreen - t0).toFixed(1) : "-"}`);
    // off the capture's beat
    await sleep(120 + Math.random() * 80);
  }
  return { canvas, screen };
}

// Counts, in the viewer page, the pictures shown (drawn on the remote canvas,
// or copied out and found equal to the picture there), the canvas updates and
// the messages received on the media channel; `framesPerSecond` reads and
// resets.
const FRAME_COUNTER = `(() => {
  if (!window.__frames) {
    const f = (window.__frames = { shown: 0, updates: 0, received: 0, since: Date.now() });
    const copyTo = VideoFrame.prototype.copyTo;
    VideoFrame.prototype.copyTo = function (...a) {
      f.shown += 1;
      return copyTo.apply(this, a);
    };
    for (const name of ["drawImage", "putImageData"]) {
      const draw = CanvasRenderingContext2D.prototype[name];
      CanvasRenderingContext2D.prototype[name] = function (...a) {
        if (this.canvas.id === "remote-view") {
          f.updates += 1;
          if (name === "drawImage") f.shown += 1;
        }
        return draw.apply(this, a);
      };
    }
    import("./state.js").then(({ S }) => S.dataChannel.addEventListener("message", () => (f.received += 1)));
  }
  return true;
})()`;
async function framesPerSecond(viewer) {
  const f = await viewer.eval(`(() => {
    const f = window.__frames, now = Date.now();
    const out = { ...f, seconds: (now - f.since) / 1000 };
    Object.assign(f, { shown: 0, updates: 0, received: 0, since: now });
    return out;
  })()`);
  const rate = (n) => (n / f.seconds).toFixed(1);
  return `pictures per second: ${rate(f.received)} received, ${rate(f.shown)} shown (drawn or equal to the one shown), ${rate(f.updates)} canvas updates`;
}

// Click-to-host times and, traced, each click's steps.
async function clickToHost(pair, poker, witness, samples) {
  const viewer = pair.displays.viewer;
  const rect = await pair.viewer.screenRect("#remote-view");
  const out = [];
  const traced = [];
  for (let i = 0; i < samples; i++) {
    const hx = witness.x + 20 + ((i * 37) % (witness.width - 40));
    const hy = witness.y + 20 + ((i * 53) % (witness.height - 40));
    const [vx, vy] = await pair.viewerPointFor(hx, hy, rect);
    viewer.run("xdotool", ["mousemove", String(vx), String(vy)]);
    await sleep(80);
    const before = witness.events().filter((e) => e.type === "button").length;
    const t0 = now();
    await poker.poke("click 1");
    const press = await waitFor("the click on the host", () => witness.events().filter((e) => e.type === "button")[before], 2000, 1)
      .catch(() => null);
    if (press) out.push(press.at - t0);
    if (TRACE) {
      // xev can report the press before inject_input's answer is back
      await waitFor("inject_input's answer", () => pair.host.eval(`(window.__trace || []).some(([n]) => n === "injected")`), 500, 2)
        .catch(() => {});
      const steps = await clickSteps(pair, t0, press);
      traced.push(steps);
      console.log(`click-to-host ${i}: ${clickTraceLine(steps)}`);
    }
    await sleep(60 + Math.random() * 60);
  }
  return { times: out, traced };
}

let IDLE_FIGURES = "";

// Two copies in a session on the direct path. Now and then the web view never
// opens it (the session falls back to the backup stream): then two new copies.
async function directSession() {
  for (let attempt = 1; ; attempt++) {
    const pair = await ProgramPair.start();
    try {
      await pair.host.waitStatus("Ready", 30000);
      const creds = await pair.host.credentials();
      await pair.viewer.waitStatus("Ready", 30000);
      if (!IDLE_FIGURES) {
        // both copies host; the "host" copy is the one measured
        await sleep(3000);
        const { cpu: [host, viewer] } = await cpuDuring([pair.host, pair.viewer], () => sleep(IDLE_S * 1000));
        IDLE_FIGURES = `CPU of one core over ${IDLE_S} s: host ${host} %, viewer ${viewer} %; memory: host ${memoryText(pair.host)}; viewer ${memoryText(pair.viewer)}`;
      }
      await pair.viewer.fill("#remote-id", creds.id);
      await pair.viewer.fill("#remote-password", creds.password);
      await pair.viewer.click("#btn-connect");
      await pair.viewer.waitStatus("HD ready", 20000);
      return pair;
    } catch (e) {
      await pair.stop();
      if (attempt >= 2) throw e;
      console.log(`no direct path (${e.message}); two new copies`);
    }
  }
}

const pair = await directSession();
try {
  console.log(`two copies up in ${pair.startupMs} ms; session on the direct path`);
  console.log(`idle in Ready: ${IDLE_FIGURES}`);

  const blocks = await colourBlocks(pair.displays.host);
  const witness = await pair.displays.host.recordInput({ x: 120, y: 160, width: 360, height: 300 });
  const hostPoker = startPoker(pair.displays.host);
  const viewerPoker = startPoker(pair.displays.viewer);
  pair.cleanups.push(() => hostPoker.stop(), () => viewerPoker.stop());
  if (TRACE) await Promise.all([pair.host.eval(HOST_HOOKS), pair.viewer.eval(VIEWER_HOOKS)]);
  await pair.viewer.eval(FRAME_COUNTER);
  const levels = [["Fast", "low"], ["Sharp", "high"]];
  if (process.env.QUORVEL_BENCH_REVERSE) levels.reverse();
  for (const [name, level] of levels) {
    await pair.host.eval(`window.__QUORVEL__.invoke("set_capture_quality", { level: "${level}" })`);
    await sleep(1500);
    const size = await pair.viewer.eval(`(() => { const c = document.getElementById("remote-view"); return c.width + "×" + c.height; })()`);
    await framesPerSecond(pair.viewer);
    const { cpu: [hostCpu, viewerCpu], result: g2g } = await cpuDuring([pair.host, pair.viewer],
      () => glassToGlass(pair, hostPoker, viewerPoker, blocks, SAMPLES));
    const frames = await framesPerSecond(pair.viewer);
    const { times: c2h, traced } = await clickToHost(pair, viewerPoker, witness, SAMPLES);
    console.log(`${name} (${size}): glass-to-glass at the viewer's canvas ${g2g.canvas.length ? stats(g2g.canvas) : "no sample"}`);
    console.log(`${name} (${size}): glass-to-glass at the viewer's X screen ${g2g.screen.length ? stats(g2g.screen) : "no sample"}`);
    console.log(`${name} (${size}): click-to-host ${c2h.length ? stats(c2h) : "no sample"}`);
    if (TRACE) console.log(`${name} (${size}): where a click's time goes:\n${clickBreakdown(traced)}`);
    console.log(`${name} (${size}): while streaming, CPU of one core: host ${hostCpu} %, viewer ${viewerCpu} %; ${frames}`);
    console.log(`${name} (${size}): memory: host ${memoryText(pair.host)}; viewer ${memoryText(pair.viewer)}`);
  }
  if (SOAK_S > 0) {
    // a still screen but for one block changing colour now and then
    const end = Date.now() + SOAK_S * 1000;
    for (let i = 0; Date.now() < end; i++) {
      await hostPoker.poke(`raise ${blocks[i % blocks.length].id}`);
      await sleep(250);
    }
    console.log(`after ${SOAK_S} s more streaming: memory: host ${memoryText(pair.host)}; viewer ${memoryText(pair.viewer)}`);
  }
} finally {
  await pair.stop();
}
