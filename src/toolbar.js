// The floating toolbar's placement: dragged by its chevron, snapped to the
// nearest stage edge, its menu opened away from that edge and kept inside the
// stage.
import { $, show } from './state.js';

const CHEVRON_W = 28;
const CHEVRON_H = 22;
const NEAR_EDGE = 24;
const MENU_GAP = 4;

const nextFrame = (fn) => requestAnimationFrame(() => fn());
const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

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

// Shows the toolbar for a viewer's session and hides it for a host's; either
// way it starts closed on the top edge.
export function placeToolbar(asViewer) {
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

export function hideToolbar() {
  show(toolbar(), false);
}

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

// Binds the chevron's drag and click, and closes the menu on a click outside.
export function bindToolbar() {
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

  document.addEventListener('click', (ev) => {
    if (tb.dataset.open === 'true' && !tb.contains(ev.target)) setToolbarMenuOpen(false);
  });
}
