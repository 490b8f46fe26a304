/*
 * Builds the page bridge as a single self-running script from fixed JavaScript parts. The parts
 * are joined in dependency order: the origin guard, the drag attribute, the channel library, then
 * the core that defines call and listen, which the opener, process, updater and final API parts
 * use. Each request from the page becomes a numbered call over the web channel, and its answer
 * settles a promise. The finished API is put on window once.
 */
#include "shell/bridge_script.h"

#include "common/json_util.h"

namespace quorvel::shell {
namespace {

// The core: calls with ids over the web channel, answers and events back.
constexpr std::string_view kCore = R"JS(
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const ready = new Promise((resolve) => {
    new QWebChannel(qt.webChannelTransport, (channel) => {
      const native = channel.objects.quorvel;
      native.answered.connect((id, ok, text) => {
        const p = pending.get(id);
        if (!p) return;
        pending.delete(id);
        if (ok) p.resolve(text === "" ? null : JSON.parse(text));
        else p.reject(text);
      });
      native.eventFired.connect((event, payload) => {
        const set = listeners.get(event);
        if (!set) return;
        const value = payload === "" ? null : JSON.parse(payload);
        for (const handler of [...set]) {
          try { handler({ event, payload: value }); } catch (e) { console.error(e); }
        }
      });
      resolve(native);
    });
  });
  const call = (kind, name, args) => ready.then((native) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    native.call(id, kind, name, JSON.stringify(args === undefined ? {} : args));
  }));
  const listen = (event, handler) => {
    if (typeof handler !== "function") return Promise.reject("handler must be a function");
    return call("event", "listen", { event: String(event) }).then(() => {
      const key = String(event);
      if (!listeners.has(key)) listeners.set(key, new Set());
      const entry = (e) => handler(e);
      listeners.get(key).add(entry);
      return () => { listeners.get(key)?.delete(entry); };
    });
  };

  // A double click on the drag region toggles maximise here; the page's own
  // double-click toggle that follows it within the same gesture is dropped, so
  // the window toggles once.
  let regionToggleAt = -1e9;
  const toggleMaximize = () => {
    if (performance.now() - regionToggleAt < 600) return Promise.resolve(null);
    return call("window", "toggleMaximize");
  };
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute(DRAG_ATTR)) return;
    if (e.detail === 2) {
      call("window", "toggleMaximize").catch(() => {});
      regionToggleAt = performance.now();
    } else if (e.detail === 1) {
      call("window", "startDragging").catch(() => {});
    }
  }, true);

  // No zoom: Chromium zooms on a Ctrl+wheel that the page does not cancel.
  window.addEventListener("wheel", (e) => { if (e.ctrlKey) e.preventDefault(); }, { passive: false, capture: true });

  const windowApi = Object.freeze({
    setFullscreen: (value) => call("window", "setFullscreen", { value: !!value }),
    isMaximized: () => call("window", "isMaximized"),
    minimize: () => call("window", "minimize"),
    toggleMaximize,
    close: () => call("window", "close"),
    startDragging: () => call("window", "startDragging"),
    onResized: (handler) => listen("quorvel://resize", handler),
  });
)JS";

// The URL opener: its call, and links that ask for a new window go to the
// desktop's handler instead of the web view.
constexpr std::string_view kOpener = R"JS(
  const opener = Object.freeze({ openUrl: (url) => call("opener", "openUrl", { url: String(url) }) });
  document.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.target instanceof Element ? e.target.closest("a") : null;
    if (!link || !link.href) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch { return; }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    const target = link.target || document.querySelector("base")?.target || "";
    if (target === "_blank" || e.ctrlKey || e.shiftKey) {
      e.preventDefault();
      opener.openUrl(url.href).catch((err) => console.error(err));
    }
  });
)JS";

// exit defaults to code 0; the calls that take no arguments make call send an empty object.
constexpr std::string_view kProcessAndUpdater = R"JS(
  const processApi = Object.freeze({
    exit: (code) => call("process", "exit", { code: code === undefined ? 0 : code }),
    relaunch: () => call("process", "relaunch"),
  });
  const updater = Object.freeze({
    check: () => call("updater", "check"),
    downloadAndInstall: () => call("updater", "downloadAndInstall"),
  });
)JS";

}  // namespace

std::string bridge_script(std::string_view channel_js, std::string_view app_origin) {
  std::string s;
  // Everything runs inside one strict-mode function, so its names stay out of the page's global
  // scope.
  s += "(function () {\n\"use strict\";\n";
  // The origin is embedded as a JSON string literal, which is also valid JavaScript. A page of any
  // other origin, or a page that is already bridged, gets nothing.
  s += "if (location.origin !== " + Json(std::string(app_origin)).dump() + " || window.__QUORVEL__) return;\n";
  // Defined before the core, whose drag-region handler reads it.
  s += "const DRAG_ATTR = " + Json(std::string(DRAG_REGION_ATTRIBUTE)).dump() + ";\n";
  // The channel's constructor stays private to the bridge.
  s += channel_js;
  s += "\n";
  // The core keeps each call's promise in pending under its id until an answer with that id
  // arrives, parsing the answer as JSON with an empty text meaning null; answers for unknown ids
  // are ignored. listen registers with the native side first and only then adds the handler, and
  // the function it returns removes the handler from this page's set only. Handlers run over a
  // copy of the set, each inside its own try, so one that throws or unsubscribes does not affect
  // the others.
  s += kCore;
  // Only plain left clicks on http, https, mailto and tel links that target _blank (directly or
  // through the base element), or that hold Ctrl or Shift, go to openUrl; everything else stays
  // with the web view, and clicks the page already cancelled are left alone.
  s += kOpener;
  s += kProcessAndUpdater;
  // The API is a frozen, non-writable, non-configurable property, so the page can neither replace
  // it nor add to it. ArrayBuffers and typed-array views become plain arrays of byte values sent
  // as invokeBytes: a Uint8Array holding 1 and 2 travels as [1,2].
  s += R"JS(
  Object.defineProperty(window, "__QUORVEL__", {
    value: Object.freeze({
      invoke: (cmd, args) => {
        // Raw bytes travel as a bytes payload, which no argument accepts.
        if (args instanceof ArrayBuffer) args = new Uint8Array(args);
        if (ArrayBuffer.isView(args)) {
          const bytes = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
          return call("invokeBytes", String(cmd), Array.from(bytes));
        }
        return call("invoke", String(cmd), args);
      },
      listen,
      window: windowApi,
      app: Object.freeze({ getVersion: () => call("app", "getVersion") }),
      opener,
      process: processApi,
      updater,
    }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";
  return s;
}

}  // namespace quorvel::shell
