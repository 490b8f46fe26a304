// A scripted stand-in for the shell's page bridge. installFakeBridge runs in
// the page before any page script (page.addInitScript), records every call in
// window.__fake.calls and answers like the native side. Tests steer it through
// the config (fail: {name: errorText}, answers: {name: value}, hold: [names])
// and at run time through window.__fake. A hold entry is a command's name
// (every call of it waits for release(name)) or "name#n" (only its n-th call,
// counted from 1, waits for release("name#n")).
export function installFakeBridge(cfg = {}) {
  const calls = [];
  const listeners = new Map();
  const resizeHandlers = [];
  const held = new Map();
  const fake = {
    calls,
    fail: { ...(cfg.fail || {}) },
    answers: { ...(cfg.answers || {}) },
    hold: new Set(cfg.hold || []),
    state: {
      maximized: false,
      fullscreen: false,
      clipboard: cfg.clipboard ?? '',
      session: { id: cfg.id ?? '123456789', password: cfg.password ?? 'ABC234', signaling_url: '' },
      nextSessions: [...(cfg.nextSessions || [])],
      cursor: cfg.cursor ?? 'default',
      latestFrame: null,
    },
    names() {
      return calls.map((c) => c.name);
    },
    callsOf(name) {
      return calls.filter((c) => c.name === name);
    },
    // As the shell's bridge does: each handler gets { event, payload }.
    emit(event, payload) {
      for (const h of listeners.get(event) || []) h({ event, payload });
    },
    resized() {
      for (const h of resizeHandlers) h();
    },
    // Stores a frame as the capture thread would (an unread one is replaced)
    // and announces it.
    pushFrame(frame) {
      fake.state.latestFrame = frame;
      const { data: _data, ...payload } = frame;
      fake.emit('host-frame-ready', payload);
    },
    // Lets the calls held under a hold entry go on.
    release(name) {
      const list = held.get(name) || [];
      held.delete(name);
      for (const go of list) go();
    },
  };

  const native = {
    set_signaling_url: ({ url }) => ({ ...fake.state.session, signaling_url: url }),
    set_api_url: ({ url }) => url,
    get_device_info: () =>
      cfg.deviceInfo === null
        ? null
        : cfg.deviceInfo || {
            device_id: '0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0',
            public_key_b64: 'q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJAAA=',
            mac_address: '00:1A:2B:3C:4D:5E',
          },
    is_headless_host: () => Boolean(cfg.headless),
    start_host: () => null,
    stop_host: () => null,
    clear_restricted_site: () => null,
    open_restricted_site: () => null,
    set_capture_quality: ({ level }) => {
      const word = String(level).trim().toLowerCase();
      if (['2', 'high', 'best', 'sharp'].includes(word)) return 'sharp';
      if (['1', 'medium', 'balanced'].includes(word)) return 'balanced';
      return 'fast';
    },
    take_host_frame: () => {
      const frame = fake.state.latestFrame;
      fake.state.latestFrame = null;
      return frame;
    },
    request_host_keyframe: () => null,
    set_pointer: () => null,
    inject_input: () => null,
    get_cursor_shape: () => fake.state.cursor,
    restart_host_pc: () => null,
    set_capture_jpeg_only: () => null,
    set_host_cursor_hidden: () => null,
    get_screen_size: () => ({ width: 1920, height: 1080 }),
    regenerate_session: () => {
      fake.state.session = fake.state.nextSessions.shift() || { id: '555666777', password: 'NEWPW9', signaling_url: '' };
      return { ...fake.state.session };
    },
    get_clipboard_text: () => {
      if (!fake.state.clipboard) throw 'clipboard is empty';
      return fake.state.clipboard;
    },
    set_clipboard_text: ({ text }) => {
      fake.state.clipboard = text;
      return null;
    },
    check_update_available: () => 'up_to_date',
    check_and_install_update: () => 'up_to_date',
  };

  function record(name, args, run) {
    calls.push({ name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)), at: Date.now() });
    const nth = `${name}#${calls.filter((c) => c.name === name).length}`;
    const go = () => {
      if (name in fake.fail) return Promise.reject(fake.fail[name]);
      if (name in fake.answers) return Promise.resolve(fake.answers[name]);
      try {
        return Promise.resolve(run());
      } catch (err) {
        return Promise.reject(err);
      }
    };
    const key = [nth, name].find((k) => fake.hold.has(k));
    if (key) {
      return new Promise((resolve) => {
        if (!held.has(key)) held.set(key, []);
        held.get(key).push(resolve);
      }).then(go);
    }
    return go();
  }

  const bridge = {
    invoke(cmd, args) {
      return record(cmd, args, () => {
        const fn = native[cmd];
        if (!fn) throw `unknown command: ${cmd}`;
        return fn(args || {});
      });
    },
    listen(event, handler) {
      return record(`listen:${event}`, undefined, () => {
        if (!listeners.has(event)) listeners.set(event, []);
        listeners.get(event).push(handler);
        return () => {};
      });
    },
    window: {
      setFullscreen: (on) => record('window.setFullscreen', on, () => void (fake.state.fullscreen = on)),
      isMaximized: () => record('window.isMaximized', undefined, () => fake.state.maximized),
      minimize: () => record('window.minimize', undefined, () => null),
      toggleMaximize: () => record('window.toggleMaximize', undefined, () => void (fake.state.maximized = !fake.state.maximized)),
      close: () => record('window.close', undefined, () => null),
      startDragging: () => record('window.startDragging', undefined, () => null),
      onResized: (handler) => record('window.onResized', undefined, () => {
        resizeHandlers.push(handler);
        return () => {};
      }),
    },
    app: cfg.noVersion ? {} : { getVersion: () => record('app.getVersion', undefined, () => cfg.version || '0.1.6') },
    opener: { openUrl: (url) => record('opener.openUrl', url, () => null) },
    process: { exit: () => record('process.exit', undefined, () => null), relaunch: () => record('process.relaunch', undefined, () => null) },
    updater: { check: () => record('updater.check', undefined, () => null), downloadAndInstall: () => record('updater.downloadAndInstall', undefined, () => null) },
  };
  Object.defineProperty(window, '__QUORVEL__', { value: bridge, configurable: false, writable: false });
  window.__fake = fake;

  // Every text the status line shows, in order.
  fake.statusLog = [];
  new MutationObserver(() => {
    const el = document.getElementById('status');
    const text = el ? el.textContent : null;
    // The parser may report the still-empty line before the page's first text.
    if (text === '' && fake.statusLog.length === 0) return;
    if (text !== null && text !== fake.statusLog[fake.statusLog.length - 1]) fake.statusLog.push(text);
  }).observe(document, { subtree: true, childList: true, characterData: true });
}
