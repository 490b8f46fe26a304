// The session view: which panel shows, fullscreen, the toolbar's view items
// (fullscreen, scale, minimal, the quality label) and the page's keys.
// bindScreens() also binds the title bar, the toolbar and the context menu.
import { S, $, show } from './state.js';
import { windowOp } from './bridge.js';
import { setStatus } from './status.js';
import { bindTitleBar } from './titlebar.js';
import { bindToolbar, placeToolbar, hideToolbar } from './toolbar.js';
import { bindContextMenu, hideAppContextMenu } from './contextmenu.js';

export const SCALE_CYCLE = ['fit', 'original', 'fill'];
export const SCALE_LABEL = { fit: 'Fit', original: '1:1', fill: 'Fill' };
export const QUALITY_LABEL = { low: 'Fast', medium: 'Balanced', high: 'Sharp' };
export const QUALITY_RES = { low: '~1280p', medium: '~1600p', high: '~1920p' };

const FS_HINT_MS = 2500;

let fullscreen = false;
let scale = 'fit';
let minimalToolbar = false;

export function isFullscreen() {
  return fullscreen;
}

export function scaleMode() {
  return scale;
}

export function qualityValueText(mode, size) {
  const label = QUALITY_LABEL[mode] ?? QUALITY_LABEL.low;
  if (size && size.w > 0 && size.h > 0) return `${label} · ${size.w}×${size.h}`;
  return `${label} · ${QUALITY_RES[mode] ?? QUALITY_RES.low}`;
}

export function showSession(label, { asViewer = false } = {}) {
  show($('home-panel'), false);
  show($('session-panel'), true);
  $('app-root')?.classList.add('session-active');
  const mode = $('session-mode');
  if (mode) mode.textContent = label;
  placeToolbar(asViewer);
}

export function showHome() {
  show($('home-panel'), true);
  show($('session-panel'), false);
  $('app-root')?.classList.remove('session-active');
  document.body.classList.remove('is-fullscreen');
  show($('fs-exit-hint'), false);
  hideToolbar();
}

export async function setFullscreen(on) {
  await windowOp('setFullscreen', on);
  fullscreen = on;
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
  return setFullscreen(!fullscreen);
}

export function refreshQualityButton() {
  const value = $('quality-value');
  if (value) value.textContent = qualityValueText(S.qualityMode, S.lastFrameSize);
}

export function refreshScaleButton() {
  const value = $('scale-value');
  if (value) value.textContent = SCALE_LABEL[scale];
  const canvas = $('remote-view');
  if (canvas) {
    for (const mode of SCALE_CYCLE) canvas.classList.toggle(mode, mode === scale);
  }
}

export function refreshMinimalToolbar() {
  const tb = $('float-toolbar');
  if (tb) tb.dataset.minimal = minimalToolbar ? 'true' : 'false';
  const value = $('minimal-value');
  if (value) value.textContent = minimalToolbar ? 'Minimal' : 'Full';
}

function cycleScale() {
  const i = SCALE_CYCLE.indexOf(scale);
  scale = SCALE_CYCLE[(i + 1) % SCALE_CYCLE.length];
  refreshScaleButton();
  setStatus(`Screen: ${SCALE_LABEL[scale]}`);
}

function toggleMinimal() {
  minimalToolbar = !minimalToolbar;
  refreshMinimalToolbar();
  setStatus(minimalToolbar ? 'Minimal toolbar' : 'Full toolbar');
}

// The toolbar's view items, and its quick fullscreen button, which keeps its
// presses to itself.
function bindViewItems() {
  const quick = $('btn-fs-quick');
  const stop = (ev) => ev.stopPropagation();
  quick?.addEventListener('pointerdown', stop);
  quick?.addEventListener('mousedown', stop);
  quick?.addEventListener('click', (ev) => {
    ev.stopPropagation();
    toggleFullscreen().catch((err) => setStatus(err, { error: true }));
  });
  $('btn-fullscreen')?.addEventListener('click', () => {
    toggleFullscreen().catch((err) => setStatus(err, { error: true }));
  });
  $('btn-scale')?.addEventListener('click', cycleScale);
  $('btn-minimal')?.addEventListener('click', toggleMinimal);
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
        if (fullscreen) {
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
  bindViewItems();
  bindContextMenu(actions);
  bindKeys();
  refreshScaleButton();
  refreshMinimalToolbar();
  refreshQualityButton();
}
