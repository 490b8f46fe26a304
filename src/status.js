// The status line with its spinner, the host pill, and the one mapping of
// error texts to short phrases.
import { $ } from './state.js';

const SOMETHING_WRONG = 'Something went wrong';

export const ERROR_PHRASES = [
  [/can't reach server|signaling connection failed|signaling timeout|server not reachable|failed to fetch|networkerror|ws online|is server running/, "Can't reach server"],
  [/invalid signaling|must start with ws|invalid signaling url/, 'Server address invalid'],
  [/host not found/, 'PC not online'],
  [/wrong password|invalid id or password/, 'Wrong ID or password'],
  [/device not approved/, 'Device not approved'],
  [/device not registered/, 'Device not registered'],
  [/device not bound/, 'Device not allowed'],
  [/access expired|permission expired/, 'Access expired'],
  [/no permission|permission disabled|allowed_site missing|viewer_id and host_id|access not allowed/, 'Access not allowed'],
  [/viewer not found/, 'Viewer not found'],
  [/no peer for signaling/, 'Connection lost'],
  [/peer disconnected|peer_left|force_disconnect|admin_disconnect/, 'Disconnected'],
  [/enter a valid|9-digit/, 'Enter ID and password'],
  [/site window failed|restricted/, 'Site window failed'],
  [/input failed/, 'Click failed'],
  [/file transfer|file send|webrtc data channel/, 'File transfer unavailable'],
  [/clipboard/, 'Clipboard failed'],
  [/update check failed|update feed|decoding response/, 'Update check failed'],
  [/restart failed/, 'Restart failed'],
  [/quality failed/, 'Quality change failed'],
  [/copy failed/, 'Copy failed'],
];

function rawText(value) {
  if (value && typeof value === 'object' && typeof value.message === 'string' && value.message !== '') {
    return value.message.trim();
  }
  if (value === undefined || value === null) return '';
  return String(value).trim();
}

// Known failures become short phrases; long or technical texts are hidden.
export function niceError(value) {
  const raw = rawText(value);
  if (raw === '') return SOMETHING_WRONG;
  const lower = raw.toLowerCase();
  for (const [pattern, phrase] of ERROR_PHRASES) {
    if (pattern.test(lower)) return phrase;
  }
  if (raw.length <= 42 && !raw.includes('ws://') && !raw.includes('wss://') && !/at\s+\w/.test(raw)) {
    return raw;
  }
  return SOMETHING_WRONG;
}

// A running animation has the page and the window redrawn at the display's
// rate (60 times a second, in software without a GPU) for a few pixels. The
// spinner and the pill's dot are paused animations that the page moves on a
// few steps a second instead, only while they show. A stepper takes the
// element to move, or null to stop.
function stepper(periodMs, steps) {
  let timer = null;
  let step = 0;
  let target = null;
  return (el) => {
    target = el;
    if (!el) {
      clearInterval(timer);
      timer = null;
    } else if (timer === null) {
      timer = setInterval(() => {
        step = (step + 1) % steps;
        target.style.animationDelay = `${(-step * periodMs) / steps}ms`;
      }, periodMs / steps);
    }
  };
}
const turnSpinner = stepper(700, 8);
const pulseDot = stepper(1600, 8);

export function setSpinner(on) {
  const el = $('status-spinner');
  if (!el) return;
  el.classList.toggle('hidden', !on);
  turnSpinner(on ? el : null);
}

export function setStatus(value, { error = false, spin = false } = {}) {
  const el = $('status');
  let text;
  if (error) {
    text = niceError(value);
  } else if (value && typeof value === 'object') {
    text = rawText(value);
  } else {
    text = value === undefined || value === null ? '' : String(value);
  }
  if (el) {
    el.textContent = text;
    el.title = text;
    el.classList.toggle('is-error', error);
  }
  if (error) setSpinner(false);
  else if (spin) setSpinner(true);
}

const PILL_STATES = {
  ready: { cls: 'ready', fixed: 'Ready' },
  busy: { cls: 'busy', fallback: 'Connecting…' },
  error: { cls: 'error', fallback: "Can't reach server" },
  shared: { cls: 'ready', fallback: 'Connected — this PC is shared' },
};

export function setHostUi(state, text) {
  const pill = $('host-ready');
  const label = $('host-ready-text');
  const retry = $('btn-host');
  if (!pill) return;
  pill.classList.remove('ready', 'busy', 'error');
  const spec = PILL_STATES[state];
  // the dot shows in the green states
  pulseDot(spec && spec.cls !== 'error' ? pill.querySelector('.dot') : null);
  if (state === 'clear') {
    pill.classList.add('hidden');
    if (label) label.textContent = '';
    if (retry) retry.classList.add('hidden');
    return;
  }
  const shown = spec ? spec.fixed || text || spec.fallback : text || 'Ready';
  if (spec) pill.classList.add(spec.cls);
  if (label) label.textContent = shown;
  pill.classList.remove('hidden');
  if (retry) {
    retry.textContent = 'Retry';
    retry.classList.toggle('hidden', state !== 'error');
  }
}
