// The screens: credentials copy and paste, the recent list, the context menu,
// the title bar, fullscreen, and the floating toolbar's drag, snap and menu.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rigPerFile, waitStatus, waitFor, calls, isShown, connectViewer, screenshot } from '../support/harness.js';

const ctx = rigPerFile();
const open = ctx.open;

// Web clipboard refused, as in a web view that grants no clipboard access.
const noWebClipboard = (page) =>
  page.addInitScript(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
    navigator.clipboard.readText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
  });

let nextHostId = 200000000;
async function viewerInSession(viewport) {
  nextHostId += 1;
  const id = String(nextHostId);
  const h = await open({ id, password: 'SESS01' });
  await waitStatus(h, 'Ready');
  const v = await open({ id: String(nextHostId + 500000000), password: 'VIEW01' }, viewport ? { viewport } : {});
  await waitStatus(v, 'Ready');
  await connectViewer(v, id, 'SESS01');
  await waitStatus(v, 'Connecting to screen…');
  await v.waitForFunction(() => document.getElementById('float-toolbar').classList.contains('is-dragged'));
  return v;
}

const rect = (page, sel) => page.evaluate((s) => document.querySelector(s).getBoundingClientRect().toJSON(), sel);
const toolbarState = (page) =>
  page.evaluate(() => {
    const tb = document.getElementById('float-toolbar');
    return {
      edge: tb.dataset.edge,
      open: tb.dataset.open,
      left: tb.style.left,
      top: tb.style.top,
      right: tb.style.right,
      bottom: tb.style.bottom,
      menuHidden: document.getElementById('rd-menu').hidden,
    };
  });

async function chevronAt(page) {
  const c = await rect(page, '#btn-rd-toggle');
  const s = await rect(page, '#view-stage');
  return { left: Math.round(c.left - s.left), top: Math.round(c.top - s.top) };
}

async function dragChevron(page, to, steps = 8) {
  const c = await rect(page, '#btn-rd-toggle');
  await page.mouse.move(c.x + c.width / 2, c.y + c.height / 2);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
  await page.mouse.up();
  await page.waitForTimeout(250); // the snap animates over 0.16 s
}

function assertInside(inner, outer, what) {
  assert.ok(inner.left >= outer.left - 0.5 && inner.top >= outer.top - 0.5, `${what}: ${JSON.stringify(inner)}`);
  assert.ok(inner.right <= outer.right + 0.5 && inner.bottom <= outer.bottom + 0.5, `${what}: ${JSON.stringify(inner)}`);
}

test('copy: not ready before the session, then the web clipboard, then the native fallback', async () => {
  const early = await open({ hold: ['set_signaling_url'] });
  await early.click('#btn-copy-both');
  await waitStatus(early, 'ID / password not ready');

  const web = await open({ id: '123456789', password: 'ABC234' }, { permissions: ['clipboard-read', 'clipboard-write'] });
  await waitStatus(web, 'Ready');
  await web.click('#btn-copy-both');
  await waitStatus(web, 'Copied');
  assert.equal(await web.evaluate(() => navigator.clipboard.readText()), '123456789 ABC234');
  assert.equal((await calls(web, 'set_clipboard_text')).length, 0);
  assert.equal(await web.textContent('#copy-tip'), 'Copied');
  await web.waitForFunction(() => document.getElementById('copy-tip').classList.contains('show'));
  await web.waitForFunction(() => document.getElementById('copy-tip').hidden, null, { timeout: 3000 });

  const native = await open({ id: '123456789', password: 'ABC234' }, { before: noWebClipboard });
  await waitStatus(native, 'Ready');
  await native.click('#btn-copy-both');
  await waitStatus(native, 'Copied');
  assert.deepEqual((await calls(native, 'set_clipboard_text'))[0].args, { text: '123456789 ABC234' });

  await native.evaluate(() => (window.__fake.fail.set_clipboard_text = 'clipboard busy'));
  await native.click('#btn-copy-both');
  await waitStatus(native, 'Copy failed');
});

test('paste fills the form and remembers the peer; the recent list connects and removes', async () => {
  const page = await open({ id: '987654321', clipboard: 'Your ID: 222333444\nPassword: QWER12' }, { before: noWebClipboard });
  await waitStatus(page, 'Ready');
  assert.equal(await page.textContent('#recent-list'), 'No recent computers yet');

  await page.click('#btn-paste-creds');
  await page.waitForFunction(() => document.getElementById('remote-id').value === '222333444');
  assert.equal(await page.inputValue('#remote-password'), 'QWER12');
  assert.equal(await page.textContent('#paste-tip'), 'Pasted');
  assert.equal(await page.textContent('#recent-list .recent-id'), '222333444');
  assert.match(await page.textContent('#recent-list .recent-meta'), /^Saved · tap to connect · \S.+/);
  assert.equal(await page.getAttribute('#recent-list .recent-item', 'title'), 'Connect');
  assert.equal((await calls(page, 'get_clipboard_text')).length, 1);

  // junk on the clipboard leaves the form alone
  await page.evaluate(() => (window.__fake.state.clipboard = 'hello there'));
  await page.fill('#remote-password', 'TYPED1');
  await page.click('#btn-paste-creds');
  await waitStatus(page, 'Clipboard failed');
  assert.equal(await page.inputValue('#remote-password'), 'TYPED1');

  // Enter on a focused row connects with the stored ID and password
  await page.focus('#recent-list .recent-item');
  await page.keyboard.press('Enter');
  await waitStatus(page, 'PC not online');
  assert.deepEqual(
    (({ targetId, password }) => ({ targetId, password }))(ctx.rig.service.received('connect').at(-1).msg),
    { targetId: '222333444', password: 'QWER12' },
  );
  assert.equal(await page.inputValue('#remote-password'), 'QWER12');

  await page.click('#recent-list .recent-remove');
  await waitStatus(page, 'Removed from recent');
  assert.equal(await page.textContent('#recent-list'), 'No recent computers yet');
});

test('the home panel looks finished', async () => {
  const page = await open({ id: '482915736', password: 'T7KQ9W' });
  await page.evaluate(() => {
    const now = Date.now();
    localStorage.setItem(
      'quorvel_recent_peers_v1',
      JSON.stringify([
        { id: '315872046', password: 'MX4P2R', label: '315872046', lastAt: now - 3600e3 },
        { id: '720394518', password: 'BN8K3D', label: '720394518', lastAt: now - 86400e3 * 2 },
      ]),
    );
  });
  await page.reload();
  await waitStatus(page, 'Ready');
  assert.equal(await page.locator('#recent-list .recent-item').count(), 2);
  await screenshot(page, 'home-panel');
});

// Over two pulses (or turns) the element shows several looks, read from one
// of its computed style properties.
const looksOf = (page, selector, property) => page.evaluate(async ([sel, prop]) => {
  const el = document.querySelector(sel);
  const seen = new Set();
  for (let i = 0; i < 64; i++) {
    seen.add(getComputedStyle(el)[prop]);
    await new Promise((r) => setTimeout(r, 50));
  }
  return [...seen];
}, [selector, property]);

test('the pill\'s dot and the spinner move in steps, with no animation redrawn at the display\'s rate', async () => {
  const page = await open({ id: '482915737', password: 'T7KQ9X' });
  await waitStatus(page, 'Ready');
  const running = () => page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').map((a) => a.animationName));
  assert.deepEqual(await running(), []);
  const looks = (await looksOf(page, '#host-ready .dot', 'opacity')).map(Number);
  assert.ok(looks.length >= 4, `looks: ${looks}`);
  assert.ok(Math.max(...looks) > 0.95 && Math.min(...looks) < 0.65, `looks: ${looks}`);
  assert.deepEqual(await running(), []);
  // the spinner, as while a step is under way
  await page.evaluate(() => import('./status.js').then((m) => m.setSpinner(true)));
  assert.equal(await isShown(page, 'status-spinner'), true);
  const turns = await looksOf(page, '#status-spinner', 'transform');
  assert.ok(turns.length >= 4, `turns: ${turns}`);
  assert.deepEqual(await running(), []);
});

test('context menu: placement, the edit menu in fields, hiding and its items', async () => {
  const page = await open({ id: '123123123', password: 'CTX123' }, { before: noWebClipboard });
  await waitStatus(page, 'Ready');
  await page.mouse.click(120, 140, { button: 'right' });
  assert.equal(await isShown(page, 'app-ctx'), true);
  let box = await rect(page, '#app-ctx');
  assert.deepEqual([box.left, box.top], [120, 140]);
  assert.ok(box.width >= 188);
  assert.deepEqual(await page.$$eval('#app-ctx .ctx-item', (els) => els.map((e) => e.textContent)), [
    'Reload', 'Copy ID & password', 'Paste both', 'Retry connection',
  ]);
  await page.keyboard.press('Escape');
  assert.equal(await isShown(page, 'app-ctx'), false);

  const vp = page.viewportSize();
  await page.mouse.click(vp.width - 3, vp.height - 3, { button: 'right' });
  box = await rect(page, '#app-ctx');
  assert.deepEqual([box.right, box.bottom], [vp.width - 8, vp.height - 8]);
  await page.mouse.click(50, 300);
  assert.equal(await isShown(page, 'app-ctx'), false);

  // a right click in a text field keeps the web view's own menu
  const prevented = await page.evaluate(() => {
    const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 10 });
    document.getElementById('remote-id').dispatchEvent(ev);
    return ev.defaultPrevented;
  });
  assert.equal(prevented, false);
  assert.equal(await isShown(page, 'app-ctx'), false);

  await page.mouse.click(120, 140, { button: 'right' });
  await page.click('#app-ctx [data-action="copy"]');
  await waitStatus(page, 'Copied');
  assert.equal(await isShown(page, 'app-ctx'), false);
  assert.deepEqual((await calls(page, 'set_clipboard_text'))[0].args, { text: '123123123 CTX123' });

  await page.evaluate(() => (window.__fake.state.clipboard = '444555666 PASTE9'));
  await page.mouse.click(120, 140, { button: 'right' });
  await page.click('#app-ctx [data-action="paste"]');
  await page.waitForFunction(() => document.getElementById('remote-id').value === '444555666');

  const conns = ctx.rig.service.connections.length;
  await page.mouse.click(120, 140, { button: 'right' });
  await page.click('#app-ctx [data-action="retry"]');
  await waitFor(() => ctx.rig.service.connections.length === conns + 1, { what: 'retry connection' });
  await waitStatus(page, 'Ready');

  await page.mouse.click(120, 140, { button: 'right' });
  await page.click('#app-ctx [data-action="reload"]');
  await waitFor(() => ctx.rig.service.connections.length === conns + 2, { what: 'reloaded page registers' });
  await waitStatus(page, 'Ready');
  assert.equal(await page.evaluate(() => window.__fake.callsOf('set_api_url').length), 1, 'a fresh page');
});

test('title bar: window buttons, double click, drag region and resize notice', async () => {
  const page = await open({});
  await waitStatus(page, 'Ready');
  const count = async (name) => (await calls(page, name)).length;

  await page.click('#win-min');
  assert.equal(await count('window.minimize'), 1);
  await page.click('#win-max');
  await page.waitForFunction(() => document.body.classList.contains('is-maximized'));
  assert.equal(await page.getAttribute('#win-max', 'title'), 'Restore');
  assert.equal(await page.getAttribute('#win-max', 'aria-label'), 'Restore');
  assert.equal(await isShown(page, 'win-max'), true);
  assert.equal(await page.evaluate(() => document.querySelector('#win-max .icon-restore').getClientRects().length > 0), true);
  assert.equal(await page.evaluate(() => document.querySelector('#win-max .icon-max').getClientRects().length), 0);

  // a double click toggles maximise exactly once and never on the window buttons
  await page.dblclick('.brand-name');
  await page.waitForFunction(() => !document.body.classList.contains('is-maximized'));
  assert.equal(await count('window.toggleMaximize'), 2);
  await page.dblclick('#win-min');
  await page.waitForTimeout(100);
  assert.equal(await count('window.toggleMaximize'), 2);

  // drag region: a press on the bar itself, not on its texts or buttons
  const bar = await rect(page, '#app-titlebar');
  const status = await rect(page, '#status');
  const before = await count('window.startDragging');
  await page.mouse.move(status.left - 60, bar.top + bar.height / 2);
  await page.mouse.down();
  await page.mouse.up();
  assert.equal(await count('window.startDragging'), before + 1);
  await page.click('.brand-name');
  await page.click('#status');
  assert.equal(await count('window.startDragging'), before + 1);

  await page.evaluate(() => {
    window.__fake.state.maximized = true;
    window.__fake.resized();
  });
  await page.waitForFunction(() => document.body.classList.contains('is-maximized'));

  await page.click('#win-close');
  assert.equal(await count('window.close'), 1);
});

test('F11 puts a host into fullscreen on the home panel; the title bar goes', async () => {
  const page = await open({});
  await waitStatus(page, 'Ready');
  await page.keyboard.press('F11');
  await page.waitForFunction(() => document.body.classList.contains('is-fullscreen'));
  assert.deepEqual((await calls(page, 'window.setFullscreen')).map((c) => c.args), [true]);
  assert.equal(await page.evaluate(() => document.getElementById('app-titlebar').getClientRects().length), 0);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.body.classList.contains('is-fullscreen'));
  assert.deepEqual((await calls(page, 'window.setFullscreen')).map((c) => c.args), [true, false]);
});

test('session view: fullscreen items, hint, refusal, scale and view items', async () => {
  const v = await viewerInSession();
  await v.click('#btn-rd-toggle');
  await v.click('#btn-fullscreen');
  await v.waitForFunction(() => document.body.classList.contains('is-fullscreen'));
  assert.equal(await v.textContent('#btn-fullscreen'), 'Exit fullscreen');
  assert.equal(await v.getAttribute('#btn-fs-quick', 'title'), 'Exit fullscreen');
  assert.equal(await v.getAttribute('#btn-fs-quick', 'aria-label'), 'Exit fullscreen');
  assert.equal(await isShown(v, 'fs-exit-hint'), true);
  assert.equal(await v.textContent('#fs-exit-hint'), 'Esc / F11 exit fullscreen');
  assert.equal(await v.evaluate(() => document.activeElement.id), 'remote-view');
  await v.waitForFunction(() => document.getElementById('fs-exit-hint').classList.contains('hidden'), null, { timeout: 4000 });

  await v.keyboard.press('Escape');
  await v.waitForFunction(() => !document.body.classList.contains('is-fullscreen'));
  assert.equal(await v.textContent('#btn-fullscreen'), 'Fullscreen');

  // the quick button, shown while the pointer is over the dock
  const c = await rect(v, '#btn-rd-toggle');
  await v.mouse.move(c.left + 14, c.top + 11);
  const q = await rect(v, '#btn-fs-quick');
  assert.equal(q.left - c.left, 32);
  await v.click('#btn-fs-quick');
  await v.waitForFunction(() => document.body.classList.contains('is-fullscreen'));
  await v.keyboard.press('F11');
  await v.waitForFunction(() => !document.body.classList.contains('is-fullscreen'));

  await v.evaluate(() => (window.__fake.fail['window.setFullscreen'] = 'fullscreen denied by the window manager policy'));
  await v.click('#btn-fullscreen');
  await waitStatus(v, 'Something went wrong');
  assert.equal(await v.evaluate(() => document.body.classList.contains('is-fullscreen')), false);
  assert.equal(await v.textContent('#btn-fullscreen'), 'Fullscreen');

  const canvasClasses = () => v.evaluate(() => ['fit', 'original', 'fill'].filter((m) => document.getElementById('remote-view').classList.contains(m)));
  assert.deepEqual(await canvasClasses(), ['fit']);
  for (const [label, cls] of [['1:1', 'original'], ['Fill', 'fill'], ['Fit', 'fit']]) {
    await v.click('#btn-scale');
    await waitStatus(v, `Screen: ${label}`);
    assert.equal(await v.textContent('#scale-value'), label);
    assert.deepEqual(await canvasClasses(), [cls]);
  }
  await v.click('#btn-minimal');
  await waitStatus(v, 'Minimal toolbar');
  assert.equal(await v.getAttribute('#float-toolbar', 'data-minimal'), 'true');
  assert.equal(await v.textContent('#minimal-value'), 'Minimal');
  for (const id of ['btn-cad', 'btn-clip', 'btn-file']) assert.equal(await isShown(v, id), false, id);
  assert.equal(await isShown(v, 'btn-restart'), true);
  await v.click('#btn-minimal');
  await waitStatus(v, 'Full toolbar');
  assert.equal(await isShown(v, 'btn-cad'), true);
});

// The colours of the screen's pixels at offsets from a point, read from a
// screenshot.
async function pixelsAround(page, at, offsets) {
  const png = await page.screenshot({ clip: { x: at.x - 8, y: at.y - 8, width: 16, height: 16 } });
  return page.evaluate(
    async ([b64, offs]) => {
      const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
      const g = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
      g.drawImage(bitmap, 0, 0);
      return offs.map(([dx, dy]) => [...g.getImageData(8 + dx, 8 + dy, 1, 1).data.slice(0, 3)]);
    },
    [png.toString('base64'), offsets],
  );
}

test('1:1 shows the picture at its own size centred in the stage, also when larger; a press at the centre is its centre', async () => {
  const v = await viewerInSession();
  await v.click('#btn-rd-toggle');
  await v.click('#btn-scale');
  await waitStatus(v, 'Screen: 1:1');
  await v.click('#btn-rd-toggle');
  const s = await rect(v, '#view-stage');
  const centre = { x: Math.round(s.left + s.width / 2), y: Math.round(s.top + s.height / 2) };
  const viewerConn = () => ctx.rig.service.received('connect').at(-1).conn;
  for (const [w, h] of [[1920, 1080], [320, 240]]) {
    // quarters: red, green / blue, white
    await v.evaluate(([cw, ch]) => {
      document.getElementById('wait-screen').classList.add('hidden');
      const c = document.getElementById('remote-view');
      c.width = cw;
      c.height = ch;
      const g = c.getContext('2d');
      for (const [x, y, colour] of [[0, 0, '#f00'], [1, 0, '#0f0'], [0, 1, '#00f'], [1, 1, '#fff']]) {
        g.fillStyle = colour;
        g.fillRect((x * cw) / 2, (y * ch) / 2, cw / 2, ch / 2);
      }
    }, [w, h]);
    const quarters = await pixelsAround(v, centre, [[-3, -3], [3, -3], [-3, 3], [3, 3]]);
    assert.deepEqual(quarters, [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 255]], `${w}×${h}`);

    const presses = () => viewerConn().received.filter((m) => m.type === 'relay_input' && m.event.type === 'mouse_down');
    const before = presses().length;
    await v.mouse.click(centre.x, centre.y);
    await waitFor(() => presses().length > before, { what: 'the press' });
    const { x, y } = presses().at(-1).event;
    assert.ok(Math.abs(x - 0.5) < 0.005 && Math.abs(y - 0.5) < 0.005, `${w}×${h}: ${x}, ${y}`);
  }
});

test('toolbar: centred on top, click toggles the menu, drags snap to the nearest edge', async () => {
  const v = await viewerInSession();
  const stage = await rect(v, '#view-stage');
  assert.deepEqual(await toolbarState(v), {
    edge: 'top', open: 'false', left: `${Math.round((stage.width - 28) / 2)}px`, top: '0px', right: '', bottom: '', menuHidden: true,
  });

  // a press and release with at most 3 px of movement toggles the menu
  const start = await rect(v, '#btn-rd-toggle');
  await dragChevron(v, { x: start.left + 14 + 3, y: start.top + 11 + 3 }, 3);
  let st = await toolbarState(v);
  assert.equal(st.open, 'true');
  assert.equal(st.menuHidden, false);
  assert.deepEqual(await rect(v, '#btn-rd-toggle'), start);
  assertInside(await rect(v, '#rd-menu'), stage, 'menu below the top edge');
  assert.ok((await rect(v, '#rd-menu')).top >= start.bottom + 4 - 0.5);
  // a click elsewhere closes it
  await v.mouse.click(40, stage.height - 40);
  assert.equal((await toolbarState(v)).open, 'false');

  // towards the left edge, low down: left edge, top from the chevron's centre
  await dragChevron(v, { x: 20, y: 300 });
  st = await toolbarState(v);
  assert.deepEqual([st.edge, st.left, st.top, st.right, st.bottom], ['left', '0px', '289px', '', '']);
  assert.deepEqual(await chevronAt(v), { left: 0, top: 289 });
  await v.click('#btn-rd-toggle');
  st = await toolbarState(v);
  assert.equal(st.edge, 'left');
  const chevron = await rect(v, '#btn-rd-toggle');
  await v.waitForTimeout(100);
  const menu = await rect(v, '#rd-menu');
  assert.ok(menu.left >= chevron.right, 'opens to the right');
  assertInside(menu, stage, 'menu inside the stage');
  await v.click('#btn-rd-toggle');

  // the exact centre of a square stage snaps to the bottom
  const sq = await viewerInSession({ width: 600, height: 600 });
  const sqStage = await rect(sq, '#view-stage');
  assert.deepEqual([sqStage.width, sqStage.height], [600, 600]);
  await dragChevron(sq, { x: 300, y: 300 });
  st = await toolbarState(sq);
  assert.deepEqual([st.edge, st.bottom, st.left, st.top], ['bottom', '0px', '286px', '']);
  assert.deepEqual(await chevronAt(sq), { left: 286, top: 600 - 22 });
  await sq.click('#btn-rd-toggle');
  await sq.waitForTimeout(100);
  const upMenu = await rect(sq, '#rd-menu');
  assert.ok(upMenu.bottom <= (await rect(sq, '#btn-rd-toggle')).top, 'opens upward from the bottom edge');
  assertInside(upMenu, sqStage, 'menu inside the stage');

  // near the top-right corner, closer to the right: the right edge
  await sq.click('#btn-rd-toggle');
  await dragChevron(sq, { x: 590, y: 60 });
  st = await toolbarState(sq);
  assert.deepEqual([st.edge, st.right, st.top, st.left], ['right', '0px', '49px', '']);
  assert.deepEqual(await chevronAt(sq), { left: 600 - 28, top: 49 });
});

test('toolbar: a menu that would leave the stage is shifted back inside', async () => {
  const v = await viewerInSession({ width: 760, height: 420 });
  const stage = await rect(v, '#view-stage');
  await dragChevron(v, { x: 10, y: stage.height - 30 });
  assert.equal((await toolbarState(v)).edge, 'left');
  await v.click('#btn-rd-toggle');
  await v.waitForTimeout(100);
  const shift = await v.evaluate(() => getComputedStyle(document.getElementById('float-toolbar')).getPropertyValue('--menu-dy'));
  assert.ok(parseInt(shift, 10) < 0, `menu shifted up (${shift})`);
  assertInside(await rect(v, '#rd-menu'), stage, 'shifted menu');
  await screenshot(v, 'session-menu-shifted');
});

test('the session panel looks finished', async () => {
  const v = await viewerInSession();
  await v.evaluate(() => {
    // stand-in picture: the peer link that draws frames is not part of these tests
    const canvas = document.getElementById('remote-view');
    canvas.width = 1280;
    canvas.height = 800;
    const g = canvas.getContext('2d');
    const grad = g.createLinearGradient(0, 0, 1280, 800);
    grad.addColorStop(0, '#1e3a5f');
    grad.addColorStop(1, '#0f766e');
    g.fillStyle = grad;
    g.fillRect(0, 0, 1280, 800);
    g.fillStyle = 'rgba(255,255,255,0.92)';
    g.fillRect(80, 80, 520, 320);
    g.fillStyle = '#111827';
    g.fillRect(0, 760, 1280, 40);
    document.getElementById('wait-screen').classList.add('hidden');
  });
  await v.click('#btn-rd-toggle');
  await v.waitForTimeout(200);
  await screenshot(v, 'session-panel');
  await v.click('#btn-rd-toggle');
  await v.evaluate(() => document.getElementById('wait-screen').classList.remove('hidden'));
  await v.mouse.move(600, 500);
  await v.waitForTimeout(300);
  await screenshot(v, 'session-waiting');
});
