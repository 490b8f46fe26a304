// Entry module: wires the page's elements to the role machine and starts hosting.
import { $ } from './state.js';
import { setStatus } from './status.js';
import { retryHosting, connectClicked, regenerateClicked, disconnectClicked } from './roles.js';
import { bindHomePanel, renderRecentPeers, copyBothCreds, pasteBothCreds } from './home.js';
import { bindScreens } from './screens.js';
import { runStartChain } from './startup.js';
import { checkForUpdates, showAppVersion, QUIET_UPDATE_CHECK_MS } from './update.js';
import { installPeerLink } from './session.js';

function bindButtons() {
  $('btn-host')?.addEventListener('click', () => retryHosting());
  $('btn-connect')?.addEventListener('click', () => connectClicked());
  $('btn-regen')?.addEventListener('click', () => regenerateClicked());
  $('btn-disconnect')?.addEventListener('click', () => disconnectClicked());
}

function boot() {
  installPeerLink();
  bindButtons();
  bindHomePanel();
  bindScreens({
    reload: () => location.reload(),
    copy: () => copyBothCreds(),
    paste: () => pasteBothCreds(),
    retry: () => retryHosting(),
  });
  showAppVersion();
  setTimeout(() => checkForUpdates(false), QUIET_UPDATE_CHECK_MS);
  renderRecentPeers();
  setStatus('Starting…', { spin: true });
  runStartChain();
}

boot();
