// The update prompt: a quiet check after start, an installing check on request.
import { $ } from './state.js';
import { invoke, appVersion } from './bridge.js';
import { setStatus } from './status.js';
import { APP_VERSION } from './version.js';

export const QUIET_UPDATE_CHECK_MS = 8000;

export async function checkForUpdates(manual = false) {
  if (!manual) {
    try {
      const answer = await invoke('check_update_available');
      if (typeof answer === 'string' && answer.startsWith('available:')) {
        setStatus(`Update ${answer.slice('available:'.length)} available — click Check for updates`);
      }
    } catch {
      // a quiet check stays quiet
    }
    return;
  }
  setStatus('Checking for updates…');
  try {
    const answer = await invoke('check_and_install_update');
    setStatus(answer === 'up_to_date' ? 'Up to date' : 'Update applied');
  } catch (err) {
    setStatus(err, { error: true });
  }
}

export async function showAppVersion() {
  const btn = $('btn-update');
  if (!btn) return;
  btn.addEventListener('click', () => checkForUpdates(true));
  let version = APP_VERSION;
  try {
    const v = await appVersion();
    if (v) version = String(v);
  } catch {
    // the built-in version stands in
  }
  btn.textContent = `Check for updates · v${version}`;
}
