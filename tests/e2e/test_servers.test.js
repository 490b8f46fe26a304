// The X servers and programs the whole-program tests start end with the test
// process, however it ends: a test that skips its clean-up, a crash, a kill.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { waitFor } from "./support/program.js";

const XDISPLAY = path.join(path.dirname(fileURLToPath(import.meta.url)), "support/xdisplay.js");

// A test process that starts a display (Xvfb, the window manager and a
// clipboard owner), reports it and then ends as `end` says, never stopping it.
const child = (end) => `
  import { XDisplay } from ${JSON.stringify(XDISPLAY)};
  const display = await XDisplay.start({ width: 320, height: 240 });
  await display.setClipboard("left behind?");
  console.log(JSON.stringify({ name: display.name, xvfb: display.xvfb.pid, wm: display.wm.pid }));
  ${end === "exit" ? "process.exit(0);" : "setInterval(() => {}, 1000);"}
`;

function answers(display) {
  try {
    execFileSync("xprop", ["-display", display, "-root", "-len", "0"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

// Still running: a process that has ended but is not yet reaped counts as gone.
function running(pid) {
  try {
    return !/^\d+ \(.*\) [ZX]/.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

for (const end of ["exit", "SIGKILL"]) {
  test(`a display's server and clients end with a test process ended by ${end}`, async () => {
    const proc = spawn(process.execPath, ["--input-type=module", "-e", child(end)], { stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    proc.stdout.on("data", (d) => (out += d));
    const exited = once(proc, "exit");
    const started = await waitFor("the child's display", () => out.includes("\n") && JSON.parse(out.split("\n")[0]), 30000);
    if (end === "SIGKILL") proc.kill("SIGKILL");
    await exited;
    try {
      await waitFor("the server to end", () => !answers(started.name), 10000, 100);
      await waitFor("the window manager to end", () => !running(started.wm), 5000, 100);
    } finally {
      // A failed run leaves nothing behind either.
      for (const pid of [started.wm, started.xvfb]) if (running(pid)) process.kill(pid, "SIGTERM");
    }
    assert.equal(answers(started.name), false);
  });
}
