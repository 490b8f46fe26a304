// Browser test rig: Debian's Chromium through playwright-core, the page served
// from src/ with a fake bridge, and the test signalling service.
import { before, after, afterEach } from 'node:test';
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { SignalingService, waitFor } from './signaling-service.js';
import { startStaticServer } from './static-server.js';
import { installFakeBridge } from './fake-bridge.js';

export { waitFor };

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const SHOTS = path.join(ROOT, 'test-results', 'screenshots');

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-sync',
];

export async function launchBrowser({ webrtc = false } = {}) {
  const env = { ...process.env };
  delete env.DISPLAY; // headless: no window, no desktop clipboard
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: webrtc ? [...CHROMIUM_ARGS, '--allow-loopback-in-peer-connection'] : CHROMIUM_ARGS,
    env,
  });
}

// One service endpoint serves as primary (path /ws) and registry; `fallback`
// and the other endpoints can be replaced by a test.
export async function startRig({ browser } = {}) {
  const service = new SignalingService();
  const primary = await service.listen();
  const settings = {
    serverWs: `${primary.ws}/ws`,
    serverWsFallback: `ws://127.0.0.1:9`,
    serverApi: primary.api,
    iceServers: [],
  };
  const web = await startStaticServer(settings);
  const ownBrowser = !browser;
  const b = browser || (await launchBrowser());
  const contexts = [];
  const rig = {
    service,
    primary,
    web,
    browser: b,
    settings,
    setSettings(next) {
      Object.assign(settings, next);
      web.setSettings(settings);
    },
    // A page in a context of its own (own local storage), with the fake bridge.
    async openPage(bridge = {}, { clock = false, viewport = { width: 900, height: 680 }, permissions = [], before } = {}) {
      const context = await b.newContext({ viewport });
      if (permissions.length) await context.grantPermissions(permissions, { origin: web.origin });
      contexts.push(context);
      const page = await context.newPage();
      page.on('pageerror', (err) => {
        page.errors = page.errors || [];
        page.errors.push(err);
      });
      if (clock) {
        // A paused fake clock: page timers move only with page.clock.runFor().
        await page.clock.install({ time: new Date('2026-12-01T10:00:00Z') });
        await page.clock.pauseAt(new Date('2026-12-01T10:00:01Z'));
      }
      await page.addInitScript(installFakeBridge, bridge);
      if (before) await before(page);
      await page.goto(web.url);
      return page;
    },
    async close() {
      for (const c of contexts) await c.close().catch(() => {});
      if (ownBrowser) await b.close();
      await web.close();
      await service.close();
    },
  };
  return rig;
}

export async function waitStatus(page, text, timeout = 10000) {
  await page.waitForFunction((t) => document.getElementById('status').textContent === t, text, { timeout });
}

// Waits until the status line has shown `text` at some point (later texts may
// have replaced it already).
export async function waitLogged(page, text, timeout = 10000) {
  await page.waitForFunction((t) => window.__fake.statusLog.includes(t), text, { timeout });
}

export function calls(page, name) {
  return page.evaluate((n) => window.__fake.callsOf(n), name);
}

export function callNames(page) {
  return page.evaluate(() => window.__fake.names());
}

export async function screenshot(page, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  const file = path.join(SHOTS, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

export async function connectViewer(page, id, password) {
  await page.fill('#remote-id', id);
  await page.fill('#remote-password', password);
  await page.click('#btn-connect');
}

export function statusLog(page) {
  return page.evaluate(() => window.__fake.statusLog);
}

export async function pillState(page) {
  return page.evaluate(() => {
    const pill = document.getElementById('host-ready');
    return {
      visible: !pill.classList.contains('hidden'),
      text: document.getElementById('host-ready-text').textContent,
      classes: ['ready', 'busy', 'error'].filter((c) => pill.classList.contains(c)),
      retry: !document.getElementById('btn-host').classList.contains('hidden'),
    };
  });
}

export function isShown(page, id) {
  return page.evaluate((i) => {
    const el = document.getElementById(i);
    return Boolean(el) && !el.classList.contains('hidden') && !el.hidden && el.getClientRects().length > 0;
  }, id);
}

// One browser and rig per test file; pages opened with ctx.open() are closed
// after each test and the service's script is reset.
export function rigPerFile(browserOptions = {}) {
  const ctx = { browser: null, rig: null, pages: [] };
  before(async () => {
    ctx.browser = await launchBrowser(browserOptions);
    ctx.rig = await startRig({ browser: ctx.browser });
  });
  afterEach(async () => {
    for (const p of ctx.pages) await p.context().close().catch(() => {});
    ctx.pages = [];
    Object.assign(ctx.rig.service.script, { register: 'ok', connect: null, allowedSites: undefined, allowedSite: undefined, dropIce: false });
  });
  after(async () => {
    await ctx.rig.close();
    await ctx.browser.close();
  });
  ctx.open = async (bridge = {}, opts = {}) => {
    const page = await ctx.rig.openPage(bridge, opts);
    ctx.pages.push(page);
    return page;
  };
  return ctx;
}
