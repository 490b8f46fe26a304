// The title bar: its window buttons, dragging the window and the double click
// that maximises or restores it.
import { $ } from './state.js';
import { windowOp } from './bridge.js';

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

export function bindTitleBar() {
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
