// A restricted viewer's input delay on the host: from the host page's receipt
// of an event (the moment it calls the bridge, as src/hostinput.js does:
// set_pointer for the position, not awaited, then inject_input) until the
// site page's own handler runs (mousedown, keydown; capture phase on its
// window), for clicks and for keys typed into a focused field. The real
// program with the test page on an X server of its own, a loopback site in
// its restricted-site window, capture of that window running as in a
// session. Both pages live in the program: each stamps with
// performance.timeOrigin + performance.now(), checked against the wall clock
// (Date.now()) in each page and corrected by the difference. Prints figures;
// asserts nothing.
// Run as root inside a private network namespace (QUORVEL_PROGRAM_BUILD_DIR
// picks another build, QUORVEL_BENCH_SAMPLES the samples per figure, 50):
//   unshare -n -- sh -c 'ip link set lo up && exec node tests/e2e/bench/restricted_input.mjs'
import http from "node:http";
import { Program, TEST_PAGE_PROGRAM, sleep, waitFor } from "../support/program.js";
import { XDisplay } from "../support/xdisplay.js";
import { Cdp } from "../support/cdp.js";

const SAMPLES = Number(process.env.QUORVEL_BENCH_SAMPLES ?? 50);
const WARM_UP = 3;
// A sample whose handler has not run by then is a miss.
const MISS_MS = 2000;

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const cell = (xs) => (xs.length ? `${quantile(xs, 0.5).toFixed(1)} ms (${quantile(xs, 0.95).toFixed(1)})` : "no sample");

const PAGE_CLOCK = "const now = () => performance.timeOrigin + performance.now();";

// The field is kept clear of the clicks, which land lower right of it.
const SITE_PAGE = `<!doctype html><title>input timing</title>
<style>html, body { margin: 0; height: 100%; } #field { position: fixed; left: 20px; top: 20px; width: 300px; height: 30px; }</style>
<input id="field" autocomplete="off">
<script>
  ${PAGE_CLOCK}
  window.downs = [];
  window.keys = [];
  addEventListener("mousedown", (e) => downs.push({ at: now(), x: e.clientX, y: e.clientY, w: innerWidth, h: innerHeight }), true);
  addEventListener("keydown", (e) => keys.push({ at: now(), key: e.key }), true);
</script>`;

// The page's clock less the wall clock, in ms: read where Date.now() ticks
// over, so to the page clock's own resolution; the median of 25 ticks.
const CLOCK_OFFSET = `(() => {
  ${PAGE_CLOCK}
  const offsets = [];
  for (let i = 0; i < 25; i++) {
    const was = Date.now();
    for (;;) {
      const t = now();
      const d = Date.now();
      if (d !== was) { offsets.push(t - d); break; }
    }
  }
  offsets.sort((a, b) => a - b);
  return offsets[12];
})()`;

// One press as the host page passes it on; gives when the page had it, when
// inject_input answered and the bridge's refusals.
const press = (event, withPointer) => `(async () => {
  ${PAGE_CLOCK}
  const q = window.__QUORVEL__;
  const refusal = (p) => p.then(() => null, (e) => String(e?.message ?? e));
  const t0 = now();
  const moved = ${withPointer ? `refusal(q.invoke("set_pointer", { x: ${event.x}, y: ${event.y} }))` : "Promise.resolve(null)"};
  const pressed = await refusal(q.invoke("inject_input", { event: ${JSON.stringify(event)} }));
  const answered = now();
  return { t0, answered, errors: [await moved, pressed].filter(Boolean) };
})()`;
const release = (event) => `window.__QUORVEL__.invoke("inject_input", { event: ${JSON.stringify(event)} }).then(() => null, (e) => String(e?.message ?? e))`;

async function clockOffsets(program, site) {
  const main = await program.cdp.evaluate(CLOCK_OFFSET);
  const other = await site.evaluate(CLOCK_OFFSET);
  return { main, site: other, skew: other - main };
}

// Runs `count` samples of one kind; `list` names the site page's record.
async function measure(program, site, { count, list, down, up, withPointer, skew }) {
  const delays = [];
  const answers = [];
  const refusals = [];
  let misses = 0;
  let elsewhere = 0;
  for (let i = 0; i < count; i++) {
    const before = await site.evaluate(`${list}.length`);
    const r = await program.cdp.evaluate(press(down(i), withPointer));
    refusals.push(...r.errors);
    const seen = await waitFor("the handler", () => site.evaluate(`${list}[${before}] ?? null`), MISS_MS, 2).catch(() => null);
    if (seen?.x !== undefined) {
      // the press at the asked fraction of the page's view, give or take rounding
      const { x, y } = down(i);
      if (Math.abs(seen.x - x * seen.w) > 2 || Math.abs(seen.y - y * seen.h) > 2) elsewhere += 1;
    }
    if (seen) {
      // the site's stamp on the program page's clock
      delays.push(seen.at - skew - r.t0);
      answers.push(r.answered - r.t0);
    } else {
      misses += 1;
    }
    const upRefused = await program.cdp.evaluate(release(up(i)));
    if (upRefused) refusals.push(upRefused);
    await sleep(60 + Math.random() * 60);
  }
  return { delays, answers, refusals, misses, elsewhere };
}

const server = http.createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html" });
  res.end(SITE_PAGE);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const siteUrl = `http://127.0.0.1:${server.address().port}/`;
const display = await XDisplay.start();
let program;
try {
  program = await Program.start({ display: display.name });
  console.log(`program: ${TEST_PAGE_PROGRAM}`);
  const ok = async (cmd, args) => {
    const r = await program.invoke(cmd, args);
    if (!r.ok) throw new Error(`${cmd}: ${r.error?.message ?? JSON.stringify(r.error)}`);
  };
  await ok("start_host");
  await ok("open_restricted_site", { allowedSites: [siteUrl] });
  const target = await waitFor("the site page", async () => {
    const list = await (await fetch(`http://127.0.0.1:${program.port}/json`)).json();
    return list.find((t) => t.type === "page" && t.url === siteUrl);
  });
  const site = await Cdp.connect(target.webSocketDebuggerUrl);
  try {
    await waitFor("the site page to load", () => site.evaluate("document.readyState === 'complete' && Array.isArray(window.downs)"));
    // a first capture of the window, as a viewer's session has by then
    await waitFor("a frame of the site window", async () => (await program.invoke("take_host_frame")).value, 10000);
    // Clicks in the window's first few hundred ms were lost (seen with XTest).
    await sleep(1000);
    const site0 = display.run("xdotool", ["search", "--onlyvisible", "--name", "^Quorvel Site"]).trim().split("\n")[0];
    const focused = display.run("xdotool", ["getwindowfocus"]).trim();
    console.log(`site window ${site0 || "not found"}${site0 && focused === site0 ? ", focused" : `; focus on ${focused}`}; screen ${display.width}×${display.height}`);

    const clock = await clockOffsets(program, site);
    console.log(`clocks: program page ${clock.main.toFixed(2)} ms, site page ${clock.site.toFixed(2)} ms off the wall clock; the site's stamps corrected by ${(-clock.skew).toFixed(2)} ms`);

    const at = (i) => ({ x: 0.3 + ((i * 37) % 60) / 100, y: 0.3 + ((i * 53) % 60) / 100 });
    const clicks = {
      list: "downs",
      withPointer: true,
      down: (i) => ({ type: "mouse_down", button: "left", ...at(i) }),
      up: (i) => ({ type: "mouse_up", button: "left", ...at(i) }),
      skew: clock.skew,
    };
    const letter = (i) => String.fromCharCode(97 + (i % 26));
    const keys = {
      list: "keys",
      withPointer: false,
      down: (i) => ({ type: "key_down", key: letter(i) }),
      up: (i) => ({ type: "key_up", key: letter(i) }),
      skew: clock.skew,
    };
    const clickWarmUp = await measure(program, site, { ...clicks, count: WARM_UP });
    const click = await measure(program, site, { ...clicks, count: SAMPLES });
    const downsSeen = await site.evaluate("downs.length");
    await site.evaluate("(field.value = '', field.focus(), null)");
    const keyWarmUp = await measure(program, site, { ...keys, count: WARM_UP });
    await site.evaluate("(field.value = '', keys.length = 0, null)");
    const key = await measure(program, site, { ...keys, count: SAMPLES });
    const typed = await site.evaluate("field.value.length");
    const keysSeen = await site.evaluate("keys.length");
    const after = await clockOffsets(program, site);

    console.log("");
    console.log(`| restricted viewer's input, from the host page's call to the site page's handler (${SAMPLES} samples each) | median (p95) |`);
    console.log("|---|---|");
    console.log(`| click: set_pointer + inject_input mouse_down until mousedown | ${cell(click.delays)} |`);
    console.log(`| key: inject_input key_down until keydown | ${cell(key.delays)} |`);
    console.log(`| (inject_input's answer to the host page: click / key) | ${cell(click.answers)} / ${cell(key.answers)} |`);
    console.log("| for comparison, the README's click-to-host (a viewer's click until the host's X server reports it) | 10 ms (19) |");
    console.log("");
    console.log(`clicks: ${SAMPLES - click.misses} of ${SAMPLES} reached the site's handler (${click.misses} missed, ${click.elsewhere} off the asked spot), mousedown handlers run ${downsSeen} for ${SAMPLES + WARM_UP} presses (warm-up included)`);
    console.log(`keys: ${SAMPLES - key.misses} of ${SAMPLES} reached the site's handler (${key.misses} missed), keydown handlers run ${keysSeen}, ${typed} characters typed into the field`);
    console.log(`warm-up, not counted: clicks ${clickWarmUp.delays.map((d) => d.toFixed(1)).join(", ") || "-"} ms (${clickWarmUp.misses} missed), keys ${keyWarmUp.delays.map((d) => d.toFixed(1)).join(", ") || "-"} ms (${keyWarmUp.misses} missed)`);
    const refusals = [...clickWarmUp.refusals, ...click.refusals, ...keyWarmUp.refusals, ...key.refusals];
    if (refusals.length) console.log(`refused by the bridge (${refusals.length}): ${[...new Set(refusals)].join("; ")}`);
    console.log(`clock check after the run: the site page's clock ${(after.skew).toFixed(2)} ms off the program page's (${clock.skew.toFixed(2)} before)`);
  } finally {
    site.close();
  }
} catch (e) {
  if (program) console.error(`program output:\n${program.output.slice(-3000)}`);
  throw e;
} finally {
  await program?.invoke("stop_host").catch(() => {});
  await program?.stop();
  await display.stop();
  server.close();
}
