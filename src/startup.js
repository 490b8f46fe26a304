// From page load to a registered host: session, device info, registry, layout.
import { SERVER_WS, SERVER_API } from './settings.js';
import { S, CANT_REACH, $, show } from './state.js';
import { invoke } from './bridge.js';
import { setStatus, setHostUi } from './status.js';
import { startHost, showCredentials, currentRoleRun } from './roles.js';

const ELLIPSIS = '…';

let apiBase = SERVER_API; // the service's address the shell settled on

function setDeviceLine(ending) {
  const line = $('device-info');
  if (line && S.deviceInfo) {
    line.textContent = `Device ${String(S.deviceInfo.device_id).slice(0, 12)}${ELLIPSIS}${ending}`;
  }
}

export async function registerDeviceWithServer() {
  const info = S.deviceInfo;
  if (!info) return;
  try {
    const res = await fetch(`${apiBase}/api/devices/register`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      credentials: 'omit',
      body: JSON.stringify({
        device_id: info.device_id,
        public_key: info.public_key_b64,
        mac_address: info.mac_address ?? null,
      }),
    });
    const body = await res.json();
    const approved = Boolean(body && body.device && body.device.approved === true);
    setDeviceLine(approved ? ' approved' : ' pending admin approval');
  } catch {
    setDeviceLine(' (API offline)');
  }
}

export async function refreshSession() {
  S.session = await invoke('set_signaling_url', { url: SERVER_WS });
  apiBase = await invoke('set_api_url', { url: SERVER_API });
  showCredentials(S.session);
  S.deviceInfo = await invoke('get_device_info');
  setDeviceLine('');
  await registerDeviceWithServer();
}

// Host-only mode keeps nothing on screen but this PC's own card.
export async function applyHeadlessHostUi() {
  let headless = false;
  try {
    headless = (await invoke('is_headless_host')) === true;
  } catch {
    return;
  }
  if (!headless) return;
  for (const id of ['connect-divider', 'connect-card', 'recent-block', 'btn-update']) show($(id), false);
  setStatus('Host mode');
}

export async function runStartChain() {
  const fail = (err) => {
    setStatus(err, { error: true });
    setHostUi('error', CANT_REACH);
  };
  const run = currentRoleRun();
  try {
    await refreshSession();
    await applyHeadlessHostUi();
  } catch (err) {
    if (run === currentRoleRun()) fail(err);
    return;
  }
  // Connect or Retry pressed meanwhile has chosen the role already.
  if (run !== currentRoleRun()) return;
  await startHost().catch(fail);
}
