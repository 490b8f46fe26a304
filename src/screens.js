// The session view, the title bar with its window buttons, the floating
// toolbar and the page's own context menu.
import { S, $, show } from './state.js';
import { windowOp } from './bridge.js';
import { setStatus } from './status.js';

export const SCALE_CYCLE = ['fit', 'original', 'fill'];
export const SCALE_LABEL = { fit: 'Fit', original: '1:1', fill: 'Fill' };
export const QUALITY_LABEL = { low: 'Fast', medium: 'Balanced', high: 'Sharp' };
export const QUALITY_RES = { low: '~1280p', medium: '~1600p', high: '~1920p' };

const CHEVRON_W = 28;
const CHEVRON_H = 22;
const NEAR_EDGE = 24;
const MENU_GAP = 4;
const CTX_MARGIN = 8;
const FS_HINT_MS = 2500;

const nextFrame = (fn) => requestAnimationFrame(() => fn());
const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

// --- pure placement rules ---

export function qualityValueText(mode, size) {
  const label = QUALITY_LABEL[mode] ?? QUALITY_LABEL.low;
  if (size && size.w > 0 && size.h > 0) return `${label} · ${size.w}×${size.h}`;
  return `${label} · ${QUALITY_RES[mode] ?? QUALITY_RES.low}`;
}

// Nearest stage edge for a chevron centred at (cx, cy); ties go to bottom,
// then left, then right, then top.
export function snapPlacement(cx, cy, width, height) {
  const dist = { bottom: height - cy, left: cx, right: width - cx, top: cy };
  let edge = 'bottom';
  for (const e of ['left', 'right', 'top']) {
    if (dist[e] < dist[edge]) edge = e;
  }
  const left = Math.round(clamp(cx - CHEVRON_W / 2, 0, width - CHEVRON_W));
  const top = Math.round(clamp(cy - CHEVRON_H / 2, 0, height - CHEVRON_H));
  if (edge === 'top') return { edge, top: 0, left };
  if (edge === 'bottom') return { edge, bottom: 0, left };
  if (edge === 'left') return { edge, left: 0, top };
  return { edge, right: 0, top };
}

// Which edge the menu treats as the chevron's: it opens on the opposite side.
export function menuOpenEdge({ below, above, right, left }) {
  if (left <= NEAR_EDGE && right >= left) return 'left';
  if (right <= NEAR_EDGE && left >= right) return 'right';
  if (below <= NEAR_EDGE || above > below) return 'bottom';
  return 'top';
}

export function contextMenuPosition(x, y, width, height, winW, winH) {
  const w = width || 188;
  const h = height || 160;
  let left = x;
  let top = y;
  if (left + w > winW - CTX_MARGIN) left = winW - w - CTX_MARGIN;
  if (top + h > winH - CTX_MARGIN) top = winH - h - CTX_MARGIN;
  return { left: Math.max(CTX_MARGIN, left), top: Math.max(CTX_MARGIN, top) };
}

// --- panels ---

function toolbar() {
  return $('float-toolbar');
}

function setToolbarPos(tb, pos) {
  for (const side of ['left', 'top', 'right', 'bottom']) {
    tb.style[side] = pos[side] === undefined ? '' : typeof pos[side] === 'number' ? `${pos[side]}px` : pos[side];
  }
}

export function stageBox() {
  const stage = $('view-stage');
  const r = stage ? stage.getBoundingClientRect() : { left: 0, top: 0, width: 0, height: 0 };
  return { left: r.left, top: r.top, width: r.width, height: r.height, right: r.left + r.width, bottom: r.top + r.height };
}

export function showSession(label, { asViewer = false } = {}) {
  show($('home-panel'), false);
  show($('session-panel'), true);
  $('app-root')?.classList.add('session-active');
  const mode = $('session-mode');
  if (mode) mode.textContent = label;
  const tb = toolbar();
  if (!tb) return;
  show(tb, asViewer);
  setToolbarMenuOpen(false);
  tb.classList.remove('is-dragged', 'is-dragging');
  tb.dataset.edge = 'top';
  if (asViewer) {
    nextFrame(() => {
      // placed at once: the first placement is no move to animate
      tb.classList.add('is-dragged', 'is-dragging');
      tb.dataset.edge = 'top';
      setToolbarPos(tb, { top: 0, left: Math.round((stageBox().width - CHEVRON_W) / 2) });
      nextFrame(() => tb.classList.remove('is-dragging'));
    });
  } else {
    setToolbarPos(tb, { left: '50%', top: 0 });
  }
}

export function showHome() {
  show($('home-panel'), true);
  show($('session-panel'), false);
  $('app-root')?.classList.remove('session-active');
  document.body.classList.remove('is-fullscreen');
  show($('fs-exit-hint'), false);
  show(toolbar(), false);
}

export async function setFullscreen(on) {
  await windowOp('setFullscreen', on);
  S.isFullscreen = on;
  document.body.classList.toggle('is-fullscreen', on);
  show($('fs-exit-hint'), on);
  const label = on ? 'Exit fullscreen' : 'Fullscreen';
  const item = $('btn-fullscreen');
  if (item) item.textContent = label;
  const quick = $('btn-fs-quick');
  if (quick) {
    quick.title = label;
    quick.setAttribute('aria-label', label);
    quick.querySelector('.icon-fs-enter')?.classList.toggle('hidden', on);
    quick.querySelector('.icon-fs-exit')?.classList.toggle('hidden', !on);
  }
  if (on) {
    $('remote-view')?.focus();
    setTimeout(() => show($('fs-exit-hint'), false), FS_HINT_MS);
  }
}

export function toggleFullscreen() {
  return setFullscreen(!S.isFullscreen);
}

export function refreshQualityButton() {
  const value = $('quality-value');
  if (value) value.textContent = qualityValueText(S.qualityMode, S.lastFrameSize);
}

export function refreshScaleButton() {
  const value = $('scale-value');
  if (value) value.textContent = SCALE_LABEL[S.scaleMode];
  const canvas = $('remote-view');
  if (canvas) {
    for (const mode of SCALE_CYCLE) canvas.classList.toggle(mode, mode === S.scaleMode);
  }
}

export function refreshMinimalToolbar() {
  const tb = toolbar();
  if (tb) tb.dataset.minimal = S.toolbarMinimal ? 'true' : 'false';
  const value = $('minimal-value');
  if (value) value.textContent = S.toolbarMinimal ? 'Minimal' : 'Full';
}

function cycleScale() {
  const i = SCALE_CYCLE.indexOf(S.scaleMode);
  S.scaleMode = SCALE_CYCLE[(i + 1) % SCALE_CYCLE.length];
  refreshScaleButton();
  setStatus(`Screen: ${SCALE_LABEL[S.scaleMode]}`);
}

function toggleMinimal() {
  S.toolbarMinimal = !S.toolbarMinimal;
  refreshMinimalToolbar();
  setStatus(S.toolbarMinimal ? 'Minimal toolbar' : 'Full toolbar');
}

// --- floating toolbar ---

function setMenuShift(tb, dx, dy) {
  tb.style.setProperty('--menu-dx', `${dx}px`);
  tb.style.setProperty('--menu-dy', `${dy}px`);
}

export function prepareMenuOpenDirection() {
  const tb = toolbar();
  const chevron = $('btn-rd-toggle');
  if (!tb || !chevron) return;
  const c = chevron.getBoundingClientRect();
  const s = stageBox();
  tb.dataset.edge = menuOpenEdge({
    below: s.bottom - c.bottom,
    above: c.top - s.top,
    right: s.right - c.right,
    left: c.left - s.left,
  });
}

export function fitToolbarInStage() {
  const tb = toolbar();
  const menu = $('rd-menu');
  if (!tb || !menu || tb.dataset.open !== 'true' || menu.hidden || tb.classList.contains('hidden')) return;
  setMenuShift(tb, 0, 0);
  const m = menu.getBoundingClientRect();
  const s = stageBox();
  let dx = 0;
  let dy = 0;
  if (m.right > s.right) dx = s.right - m.right - MENU_GAP;
  if (m.left + dx < s.left) dx = s.left - m.left + MENU_GAP;
  if (m.bottom > s.bottom) dy = s.bottom - m.bottom - MENU_GAP;
  if (m.top + dy < s.top) dy = s.top - m.top + MENU_GAP;
  const edge = tb.dataset.edge || 'top';
  if (edge === 'top' && m.bottom + Math.min(0, dy) > s.bottom - MENU_GAP) {
    tb.dataset.edge = 'bottom';
    nextFrame(fitToolbarInStage);
    return;
  }
  setMenuShift(tb, Math.round(dx), Math.round(dy));
}

export function setToolbarMenuOpen(open) {
  const tb = toolbar();
  const menu = $('rd-menu');
  if (!tb || !menu) return;
  if (open) prepareMenuOpenDirection();
  tb.dataset.open = open ? 'true' : 'false';
  setMenuShift(tb, 0, 0);
  menu.hidden = !open;
  if (open) nextFrame(fitToolbarInStage);
}

export function snapToolbarToEdge() {
  const tb = toolbar();
  const chevron = $('btn-rd-toggle');
  if (!tb || !chevron) return;
  const c = chevron.getBoundingClientRect();
  const s = stageBox();
  const place = snapPlacement(c.left + c.width / 2 - s.left, c.top + c.height / 2 - s.top, s.width, s.height);
  tb.classList.add('is-dragged');
  tb.classList.remove('is-dragging');
  tb.dataset.edge = place.edge;
  setToolbarPos(tb, place);
  if (tb.dataset.open === 'true') nextFrame(fitToolbarInStage);
}

function bindToolbar() {
  const tb = toolbar();
  const chevron = $('btn-rd-toggle');
  if (!tb || !chevron) return;
  let drag = null;
  chevron.addEventListener('pointerdown', (ev) => {
    if (ev.button !== 0) return;
    const t = tb.getBoundingClientRect();
    const s = stageBox();
    drag = { x: ev.clientX, y: ev.clientY, left: t.left - s.left, top: t.top - s.top, moved: false, pointerId: ev.pointerId };
    try {
      chevron.setPointerCapture(ev.pointerId);
    } catch {
      // capture is a convenience
    }
    tb.classList.add('is-dragged', 'is-dragging');
    setToolbarPos(tb, { left: Math.round(drag.left), top: Math.round(drag.top) });
  });
  chevron.addEventListener('pointermove', (ev) => {
    if (!drag) return;
    const dx = ev.clientX - drag.x;
    const dy = ev.clientY - drag.y;
    if (!drag.moved && Math.abs(dx) <= 3 && Math.abs(dy) <= 3) return;
    drag.moved = true;
    const s = stageBox();
    setToolbarPos(tb, {
      left: Math.round(clamp(drag.left + dx, 4, s.width - 32)),
      top: Math.round(clamp(drag.top + dy, 4, s.height - 24)),
    });
  });
  const end = () => {
    if (!drag) return;
    const { moved, pointerId } = drag;
    drag = null;
    try {
      chevron.releasePointerCapture(pointerId);
    } catch {
      // already released
    }
    tb.classList.remove('is-dragging');
    if (moved) snapToolbarToEdge();
    else setToolbarMenuOpen(tb.dataset.open !== 'true');
  };
  chevron.addEventListener('pointerup', end);
  chevron.addEventListener('pointercancel', end);

  const quick = $('btn-fs-quick');
  const stop = (ev) => ev.stopPropagation();
  quick?.addEventListener('pointerdown', stop);
  quick?.addEventListener('mousedown', stop);
  quick?.addEventListener('click', (ev) => {
    ev.stopPropagation();
    toggleFullscreen().catch((err) => setStatus(err, { error: true }));
  });

  document.addEventListener('click', (ev) => {
    if (tb.dataset.open === 'true' && !tb.contains(ev.target)) setToolbarMenuOpen(false);
  });

  $('btn-fullscreen')?.addEventListener('click', () => {
    toggleFullscreen().catch((err) => setStatus(err, { error: true }));
  });
  $('btn-scale')?.addEventListener('click', cycleScale);
  $('btn-minimal')?.addEventListener('click', toggleMinimal);
}

// --- title bar ---

export async function refreshMaximizedUi() {
  try {
    const maximized = Boolean(await windowOp('isMaximized'));
    document.body.classList.toggle('is-maximized', maximized);
    const btn = $('win-max');
    if (btn) {
      const label = maximized ? 'Restore' : 'Maximize';
      btn.title = label;
      btn.setAttribute('aria-label', label);
      btn.querySelector('.icon-max')?.classList.toggle('hidden', maximized);
      btn.querySelector('.icon-restore')?.classList.toggle('hidden', !maximized);
    }
  } catch {
    // the window keeps its look
  }
}

function toggleMaximize() {
  windowOp('toggleMaximize')
    .then(() => refreshMaximizedUi())
    .catch(() => {});
}

function bindTitleBar() {
  const bar = $('app-titlebar');
  if (!bar) return;
  const button = (id, fn) =>
    $(id)?.addEventListener('click', (ev) => {
      ev.stopPropagation();
      fn();
    });
  button('win-min', () => windowOp('minimize').catch(() => {}));
  button('win-max', toggleMaximize);
  button('win-close', () => windowOp('close').catch(() => {}));
  for (const id of ['win-min', 'win-max', 'win-close']) {
    $(id)?.addEventListener('dblclick', (ev) => ev.stopPropagation());
  }
  // The drag region moves the window on a press; the double click below is
  // the one place that toggles maximise, so a double click toggles it once.
  bar.addEventListener('mousedown', (ev) => {
    if (ev.button !== 0 || ev.detail > 1) return;
    if (!(ev.target instanceof Element) || !ev.target.hasAttribute('data-drag-region')) return;
    windowOp('startDragging').catch(() => {});
  });
  bar.addEventListener('dblclick', (ev) => {
    if (ev.target instanceof Element && ev.target.closest('.win-buttons')) return;
    toggleMaximize();
  });
  refreshMaximizedUi();
  windowOp('onResized', () => refreshMaximizedUi()).catch(() => {});
}

// --- context menu and keys ---

export function hideAppContextMenu() {
  const menu = $('app-ctx');
  if (menu) menu.hidden = true;
}

export function showAppContextMenu(x, y) {
  const menu = $('app-ctx');
  if (!menu) return;
  menu.hidden = false;
  const pos = contextMenuPosition(x, y, menu.offsetWidth, menu.offsetHeight, window.innerWidth, window.innerHeight);
  menu.style.left = `${pos.left}px`;
  menu.style.top = `${pos.top}px`;
}

function bindContextMenu(actions) {
  const menu = $('app-ctx');
  if (!menu) return;
  document.addEventListener('contextmenu', (ev) => {
    const t = ev.target;
    if (t instanceof Element && t.closest('input, textarea')) return;
    ev.preventDefault();
    showAppContextMenu(ev.clientX, ev.clientY);
  });
  document.addEventListener('click', (ev) => {
    if (!menu.hidden && !menu.contains(ev.target)) hideAppContextMenu();
  });
  menu.addEventListener('click', (ev) => {
    const item = ev.target instanceof Element ? ev.target.closest('[data-action]') : null;
    if (!item) return;
    hideAppContextMenu();
    const run = actions[item.dataset.action];
    if (run) run();
  });
}

function bindKeys() {
  window.addEventListener(
    'keydown',
    (ev) => {
      if (ev.key === 'F11') {
        ev.preventDefault();
        ev.stopImmediatePropagation();
        if (S.role === 'viewer' || S.role === 'host') toggleFullscreen().catch(() => {});
        return;
      }
      if (ev.key === 'Escape') {
        hideAppContextMenu();
        if (S.isFullscreen) {
          ev.preventDefault();
          ev.stopImmediatePropagation();
          setFullscreen(false).catch(() => {});
        }
      }
    },
    true,
  );
}

// Installs the handlers of the title bar, toolbar, context menu and keys.
// `actions` maps the context menu's items to what they run.
export function bindScreens(actions) {
  bindTitleBar();
  bindToolbar();
  bindContextMenu(actions);
  bindKeys();
  refreshScaleButton();
  refreshMinimalToolbar();
  refreshQualityButton();
}
