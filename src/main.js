// Entry module and the page's only wiring: binds the page's elements, the home
// panel's connect action and the screens to the role machine, then starts hosting.
import { $ } from './state.js';
import { setStatus } from './status.js';
import { retryHosting, connectClicked, regenerateClicked, disconnectClicked, startViewer } from './roles.js';
import { bindHomePanel, bindOwnCopyAndCut, renderRecentPeers, copyBothCreds, pasteBothCreds } from './home.js';
import { bindScreens } from './screens.js';
import { runStartChain } from './startup.js';
import { checkForUpdates, showAppVersion, QUIET_UPDATE_CHECK_MS } from './update.js';
import { bindSessionControls } from './session.js';

function bindButtons() {
  $('btn-host')?.addEventListener('click', () => retryHosting());
  $('btn-connect')?.addEventListener('click', () => connectClicked());
  $('btn-regen')?.addEventListener('click', () => regenerateClicked());
  $('btn-disconnect')?.addEventListener('click', () => disconnectClicked());
}

function boot() {
  bindSessionControls();
  bindButtons();
  bindHomePanel({ connect: () => startViewer() });
  bindOwnCopyAndCut();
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
