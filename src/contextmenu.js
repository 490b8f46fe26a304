// The page's own context menu in place of the web view's.
import { $ } from './state.js';

const CTX_MARGIN = 8;

export function contextMenuPosition(x, y, width, height, winW, winH) {
  const w = width || 188;
  const h = height || 160;
  let left = x;
  let top = y;
  if (left + w > winW - CTX_MARGIN) left = winW - w - CTX_MARGIN;
  if (top + h > winH - CTX_MARGIN) top = winH - h - CTX_MARGIN;
  return { left: Math.max(CTX_MARGIN, left), top: Math.max(CTX_MARGIN, top) };
}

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

// `actions` maps the menu's items to what they run.
export function bindContextMenu(actions) {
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
