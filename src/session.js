// The viewer's session controls: its input, and the toolbar's items for
// quality, restart, clipboard, Ctrl+Alt+Del and sending a file.
// bindSessionControls() binds them.
import { S, $ } from './state.js';
import { invoke } from './bridge.js';
import { setStatus } from './status.js';
import { refreshQualityButton, QUALITY_LABEL } from './screens.js';
import { dcOpen } from './webrtc.js';
import { bindViewerInput, sendCtrlAltDel } from './input.js';
import { sendClipboard } from './clipboard.js';
import { sendSessionControl } from './sessioncontrol.js';
import { fileTx } from './files.js';

export const QUALITY_CYCLE = ['low', 'medium', 'high'];

function bindSessionToolbar() {
  $('btn-quality')?.addEventListener('click', () => {
    const i = QUALITY_CYCLE.indexOf(S.qualityMode);
    S.qualityMode = QUALITY_CYCLE[(i + 1) % QUALITY_CYCLE.length];
    refreshQualityButton();
    sendSessionControl('quality', { level: S.qualityMode });
    setStatus(`Quality: ${QUALITY_LABEL[S.qualityMode]}`);
  });
  $('btn-restart')?.addEventListener('click', () => {
    if (S.role !== 'viewer') {
      setStatus('Connect first', { error: true });
      return;
    }
    if (!window.confirm('Restart the remote PC in 5 seconds?')) return;
    sendSessionControl('restart');
    setStatus('Restart requested');
  });
  $('btn-clip')?.addEventListener('click', async () => {
    try {
      sendClipboard(await invoke('get_clipboard_text'));
      setStatus('Clipboard synced');
    } catch (err) {
      setStatus(err, { error: true });
    }
  });
  $('btn-cad')?.addEventListener('click', () => sendCtrlAltDel());
  const picker = $('file-input');
  $('btn-file')?.addEventListener('click', () => {
    if (!dcOpen()) {
      setStatus('Connect first', { error: true });
      return;
    }
    picker?.click();
  });
  picker?.addEventListener('change', () => {
    const file = picker.files && picker.files[0];
    picker.value = '';
    if (!file) return;
    fileTx.sendFile(file).catch((err) => setStatus(err, { error: true }));
  });
}

// Binds the viewer's input and toolbar.
export function bindSessionControls() {
  bindViewerInput({ sendClipboard });
  bindSessionToolbar();
}
