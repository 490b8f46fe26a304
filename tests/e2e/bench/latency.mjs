// Latency of the whole program, two real copies as in the whole-program tests:
//   glass-to-glass: the host's screen changes colour until the viewer's
//                   picture shows it (the viewer page samples its canvas every
//                   animation frame);
//   click-to-host:  a pointer move on the viewer's window until the host's
//                   pointer is there (polled with xdotool on the host display);
// plus the host copy's CPU use while it streams. Prints figures; asserts nothing.
// Run as root inside a private network namespace, as scripts/test.sh does:
//   unshare -n -- sh -c 'ip link set lo up && exec node tests/e2e/bench/latency.mjs'
import fs from "node:fs";
import { ProgramPair } from "../support/pair.js";
import { sleep, waitFor } from "../support/program.js";

const SAMPLES = Number(process.env.QUORVEL_BENCH_SAMPLES ?? 50);
const COLORS = ["#d01010", "#10b020", "#1030d0", "#e0c000"];

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return `median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms (${s.length} samples)`;
};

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

async function glassToGlass(pair, samples) {
  // The host's root window, left of the program's window, is the test area.
  const [hx, hy] = [60, 400];
  const host = pair.displays.host;
  const page = await pair.viewer.eval(`(() => {
    const c = document.getElementById("remote-view");
    const r = c.getBoundingClientRect();
    return { w: c.width, h: c.height, cw: r.width, ch: r.height };
  })()`);
  const px = Math.floor(((hx + 0.5) / host.width) * page.w);
  const py = Math.floor(((hy + 0.5) / host.height) * page.h);
  const out = [];
  for (let i = 0; i < samples; i++) {
    const color = COLORS[i % COLORS.length];
    const [r, g, b] = [1, 3, 5].map((k) => parseInt(color.slice(k, k + 2), 16));
    await pair.viewer.eval(`(() => {
      const c = document.getElementById("remote-view");
      const ctx = c.getContext("2d", { willReadFrequently: true });
      window.__seenAt = 0;
      const look = () => {
        const d = ctx.getImageData(${px}, ${py}, 1, 1).data;
        if (Math.abs(d[0] - ${r}) < 40 && Math.abs(d[1] - ${g}) < 40 && Math.abs(d[2] - ${b}) < 40) window.__seenAt = Date.now();
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
      return true;
    })()`);
    const t0 = Date.now();
    host.run("xsetroot", ["-solid", color]);
    const seen = await waitFor("the colour on the viewer", async () => (await pair.viewer.eval("window.__seenAt")) || 0, 5000, 5)
      .catch(() => 0);
    if (seen) out.push(seen - t0);
    await sleep(150);
  }
  return out;
}

async function clickToHost(pair, samples) {
  const host = pair.displays.host;
  const rect = await pair.viewer.screenRect("#remote-view");
  const out = [];
  for (let i = 0; i < samples; i++) {
    const [hx, hy] = [40 + (i % 5) * 20, 200 + (i % 7) * 40];
    const vx = Math.round(rect.x + ((hx + 0.5) / host.width) * rect.width);
    const vy = Math.round(rect.y + ((hy + 0.5) / host.height) * rect.height);
    const t0 = Date.now();
    pair.displays.viewer.run("xdotool", ["mousemove", String(vx), String(vy)]);
    let took = 0;
    while (Date.now() - t0 < 2000) {
      const loc = host.run("xdotool", ["getmouselocation", "--shell"]);
      const x = Number(/X=(\d+)/.exec(loc)?.[1]);
      const y = Number(/Y=(\d+)/.exec(loc)?.[1]);
      if (Math.abs(x - hx) <= 3 && Math.abs(y - hy) <= 3) {
        took = Date.now() - t0;
        break;
      }
    }
    if (took) out.push(took);
    await sleep(60);
  }
  return out;
}

const pair = await ProgramPair.start();
try {
  await pair.host.waitStatus("Ready", 30000);
  const creds = await pair.host.credentials();
  await pair.viewer.waitStatus("Ready", 30000);
  await pair.viewer.fill("#remote-id", creds.id);
  await pair.viewer.fill("#remote-password", creds.password);
  await pair.viewer.click("#btn-connect");
  await pair.viewer.waitStatus("HD ready", 20000);
  console.log(`two copies up in ${pair.startupMs} ms; session on the direct path`);

  for (const [name, level] of [["Fast", "low"], ["Sharp", "high"]]) {
    await pair.host.eval(`window.__QUORVEL__.invoke("set_capture_quality", { level: "${level}" })`);
    await sleep(1000);
    const pids = tree(pair.host.program.proc.pid);
    const ticks0 = cpuTicks(pids);
    const wall0 = Date.now();
    const g2g = await glassToGlass(pair, SAMPLES);
    const cpu = ((cpuTicks(tree(pair.host.program.proc.pid)) - ticks0) / 100) / ((Date.now() - wall0) / 1000);
    const c2h = await clickToHost(pair, SAMPLES);
    console.log(`${name}: glass-to-glass ${g2g.length ? stats(g2g) : "no sample"}`);
    console.log(`${name}: click-to-host ${c2h.length ? stats(c2h) : "no sample"}`);
    console.log(`${name}: host CPU while streaming ${(cpu * 100).toFixed(0)} % of one core`);
  }
} finally {
  await pair.stop();
}
