// The page's one way to native code: the bridge object that the shell injects
// as `window.__QUORVEL__` before any page script runs.
//
// Contract of that object:
//   invoke(cmd, args)        -> Promise of the command's JSON answer; rejects with its error text
//   listen(event, handler)   -> Promise of an unlisten function; handler gets { event, payload }
//   window.setFullscreen(on), window.isMaximized(), window.minimize(), window.toggleMaximize(),
//   window.close(), window.startDragging(), window.onResized(handler) -> Promise of unlisten
//   app.getVersion()         -> Promise of the application's version text
//   opener.openUrl(url)      -> Promise
//   process.exit(code), process.relaunch()
//   updater.check(), updater.downloadAndInstall()
//
// Every module reaches native code through the functions below, so tests can
// swap in a fake with setBridge() (Node) or by defining the global first (browser).
// Nothing here touches the bridge at import time.

let override = null;

export function setBridge(bridge) {
  override = bridge;
}

export function bridge() {
  return override || globalThis.__QUORVEL__ || null;
}

function missing(what) {
  return Promise.reject(new Error(`${what} is not available`));
}

// A missing bridge or member becomes a rejected promise, never a throw.
function call(fn, self, args, what) {
  if (typeof fn !== 'function') return missing(what);
  try {
    return Promise.resolve(fn.apply(self, args));
  } catch (err) {
    return Promise.reject(err);
  }
}

export function invoke(cmd, args = {}) {
  const b = bridge();
  return call(b && b.invoke, b, [cmd, args], `command ${cmd}`);
}

export function listen(event, handler) {
  const b = bridge();
  return call(b && b.listen, b, [event, handler], `event ${event}`);
}

export function windowOp(name, ...args) {
  const w = bridge() && bridge().window;
  return call(w && w[name], w, args, `window.${name}`);
}

export function appVersion() {
  const a = bridge() && bridge().app;
  return call(a && a.getVersion, a, [], 'app.getVersion');
}
