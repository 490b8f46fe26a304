import { ProgramPair } from "../support/pair.js";
import { sleep } from "../support/program.js";
const pair = await ProgramPair.start();
const raf = async (p) => { await p.eval(`window.__raf = 0; if (!window.__rafOn) { window.__rafOn = 1; (function f(){ window.__raf++; requestAnimationFrame(f); })(); } true`); await sleep(1000); return p.eval("window.__raf"); };
try {
  await pair.host.waitStatus("Ready", 30000);
  console.log("idle rAF host", await raf(pair.host), "viewer", await raf(pair.viewer));
  const creds = await pair.host.credentials();
  await pair.viewer.waitStatus("Ready", 30000);
  await pair.viewer.fill("#remote-id", creds.id);
  await pair.viewer.fill("#remote-password", creds.password);
  await pair.viewer.click("#btn-connect");
  await pair.viewer.waitStatus("HD ready", 20000);
  await sleep(2000);
  console.log("session rAF host", await raf(pair.host), "viewer", await raf(pair.viewer));
  console.log(await pair.viewer.eval(`navigator.userAgent`));
  const st = await pair.viewer.eval(`JSON.stringify(window.__QUORVEL_STATS__ ?? null)`);
  console.log(st);
  await pair.viewer.eval(`window.__frames = 0; true`);
  const ps = (await import("node:child_process")).execSync(`ps -eo pid,ppid,pcpu,rss,args --sort=-pcpu | head -15`).toString();
  console.log(ps);
} finally { await pair.stop(); }
