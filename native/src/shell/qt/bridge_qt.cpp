// The native end of window.__QUORVEL__: each call is checked against the
// grant, read and answered by id; events go to pages that may listen.
#include <QWindow>
#include <map>
#include <optional>

#include "shell/qt/qt_internal.h"
#include "shell/qt/qt_util.h"

namespace quorvel::shell {
namespace {

// Clipboard text is the largest argument the page sends.
constexpr JsonLimits kBridgeJsonLimits{16 * 1024 * 1024, 64};

// Which grant entry a bridge call needs; empty for a call the bridge has not.
std::string permission_for(const std::string& kind, const std::string& name) {
  // Keys are the call's kind and name joined by a dot. "invoke" and "invokeBytes" have no entry
  // here: call() checks them with page_in_grant before this table is reached.
  static const std::map<std::string, std::string> table = {
      {"event.listen", "event:listen"},
      {"window.setFullscreen", "window:set-fullscreen"},
      {"window.isMaximized", "window:is-maximized"},
      {"window.minimize", "window:minimize"},
      {"window.toggleMaximize", "window:toggle-maximize"},
      {"window.close", "window:close"},
      {"window.startDragging", "window:start-dragging"},
      {"app.getVersion", "app:version"},
      {"opener.openUrl", "opener:open-url"},
      {"process.exit", "process:exit"},
      {"process.relaunch", "process:restart"},
      {"updater.check", "updater:check"},
      {"updater.downloadAndInstall", "updater:download-and-install"},
  };
  // For kind "window" and name "close" the key is "window.close", which gives "window:close"; an
  // unlisted pair such as "window.hide" gives an empty string.
  auto it = table.find(kind + "." + name);
  return it == table.end() ? std::string() : it->second;
}

}  // namespace

Bridge::Bridge(QtShell& shell, WindowWidget& window) : QObject(&window), shell_(shell), window_(window) {}

// The answer is queued onto the application's event loop, so a plug-in may call the responder from
// any thread. The QPointer drops the answer when the bridge, a child of its window, is gone before
// that turn comes.
Responder Bridge::responder(int id) {
  QPointer<Bridge> self(this);
  return [self, id](Result<std::string> r) {
    auto send = [self, id, r = std::move(r)] {
      if (!self) return;
      if (r) {
        Q_EMIT self->answered(id, true, qs(r.value()));
      } else {
        Q_EMIT self->answered(id, false, qs(r.error()));
      }
    };
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(send), Qt::QueuedConnection);
  };
}

void Bridge::call(int id, const QString& kind_q, const QString& name_q, const QString& args_q) {
  // A window without a page leaves the call unanswered.
  if (window_.page() == nullptr) return;
  const std::string kind = kind_q.toStdString();
  const std::string name = name_q.toStdString();
  // The grant is matched against the URL the page shows at the time of the call, not the one the
  // window opened with.
  const std::string page_url = window_.page()->url().toString().toStdString();
  const auto& grant = shell_.context().manifest.grant;
  // One responder serves every outcome below (refusal, bad arguments, result), so each path must
  // call it exactly once and then return.
  Responder respond = responder(id);
  auto refuse = [&] {
    respond(err(kind + "." + name + " not allowed on window " + window_.label() + ", URL: " + page_url));
  };
  // Arguments are parsed only for a caller the grant covers: any page can
  // send raw channel messages.
  auto read_args = [&]() -> std::optional<Json> {
    auto parsed = parse_json_strict(args_q.toStdString(), kBridgeJsonLimits);
    if (parsed) return std::move(parsed).value();
    respond(err("invalid arguments for " + kind + "." + name + ": " + parsed.error()));
    return std::nullopt;
  };

  // The program's own commands skip the permission table; the grant only has to cover this window
  // and page.
  if (kind == "invoke" || kind == "invokeBytes") {
    // The program's own commands have no entries of their own: the page must
    // be one the grant covers.
    if (!manifest::page_in_grant(grant, window_.label(), page_url)) return refuse();
    auto read = read_args();
    if (!read) return;
    Payload payload;
    if (kind == "invokeBytes") {
      BytesPayload bytes;
      // Each array element becomes one byte: a non-number counts as 0, and a number outside 0..255
      // wraps through the cast (300 becomes 44). Arguments that are not an array give an empty
      // payload.
      if (read->is_array()) {
        for (const auto& b : *read) bytes.bytes.push_back(static_cast<std::uint8_t>(b.is_number() ? b.get<int>() : 0));
      }
      payload = std::move(bytes);
    } else {
      payload = std::move(*read);
    }
    Invocation inv{name, std::move(payload), respond};
    // The command handler returns false for a name it does not know; the page then gets a
    // not-found error instead of no answer.
    if (!shell_.handle_command(inv)) respond(err(command_not_found(name)));
    return;
  }

  // Order matters: an unknown call is reported first, then the grant is checked, and only then are
  // the arguments parsed.
  std::string permission = permission_for(kind, name);
  if (permission.empty()) return respond(err("unknown bridge call " + kind + "." + name));
  if (!manifest::grant_allows(grant, window_.label(), page_url, permission)) return refuse();
  auto read = read_args();
  if (!read) return;
  const Json& args = *read;

  // Listening only needs the permission; events themselves reach the page through deliver(), which
  // checks it again.
  if (kind == "event") return respond(std::string("null"));
  if (kind == "window") return window_call(name, args, respond);
  if (kind == "app") return respond(Json(shell_.context().manifest.identity.version).dump());
  // Any other kind with a table entry ("opener", "process", "updater") goes to the plug-in of that
  // name, if one was built.
  if (Plugin* p = shell_.plugin(kind)) return p->call(name, args, respond);
  respond(err("unknown bridge call " + kind + "." + name));
}

void Bridge::window_call(const std::string& name, const Json& args, const Responder& respond) {
  WindowWidget& w = window_;
  if (name == "isMaximized") return respond(std::string(w.isMaximized() ? "true" : "false"));
  if (name == "setFullscreen") {
    // Missing, non-object or non-boolean-shaped arguments count as false, which only leaves
    // fullscreen when the window is in it.
    bool on = args.is_object() && args.value("value", false);
    if (on) {
      w.showFullScreen();
    } else if (w.isFullScreen()) {
      w.showNormal();
    }
  } else if (name == "minimize") {
    w.showMinimized();
  } else if (name == "toggleMaximize") {
    if (w.isMaximized()) {
      w.showNormal();
    } else {
      w.showMaximized();
    }
  } else if (name == "close") {
    // The answer is queued before the close, and both run on the application's thread in that
    // order, so the page gets its answer before the window goes.
    respond(std::string("null"));
    QMetaObject::invokeMethod(&w, &QWidget::close, Qt::QueuedConnection);
    return;
  } else if (name == "startDragging") {
    QWindow* handle = w.windowHandle();
    // Fails when the window has no native handle yet or the platform cannot start a move.
    if (handle == nullptr || !handle->startSystemMove()) return respond(err("start dragging failed"));
  }
  respond(std::string("null"));
}

void Bridge::deliver(const std::string& event, const std::string& payload_json) {
  if (window_.page() == nullptr) return;
  const std::string page_url = window_.page()->url().toString().toStdString();
  // Events for a page without event:listen are dropped with no error.
  if (!manifest::grant_allows(shell_.context().manifest.grant, window_.label(), page_url, "event:listen")) return;
  Q_EMIT eventFired(qs(event), qs(payload_json));
}

}  // namespace quorvel::shell
