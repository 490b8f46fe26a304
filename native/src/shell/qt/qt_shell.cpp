#include "shell/qt/qt_shell.h"

#include <QApplication>
#include <QBuffer>
#include <QIcon>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPixmap>
#include <QResizeEvent>
#include <QThread>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>
#include <QWindow>
#include <cstdio>
#include <optional>

#include "platform/platform.h"
#include "shell/downloads.h"
#include "shell/render_backend.h"
#include "shell/qt/qt_internal.h"
#include "shell/task_runtime.h"

namespace quorvel::shell {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
const char* const kResizeEvent = "quorvel://resize";
// Clipboard text is the largest argument the page sends.
constexpr JsonLimits kBridgeJsonLimits{16 * 1024 * 1024, 64};

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The shell that may still take events from other threads; cleared before it goes.
std::mutex live_shell_mutex;
QtShell* live_shell = nullptr;

bool on_gui_thread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Runs `f` on the shell thread and gives back its result.
template <typename F>
auto on_gui(F&& f) -> decltype(f()) {
  if (on_gui_thread()) return f();
  std::optional<decltype(f())> result;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { result.emplace(f()); }, Qt::BlockingQueuedConnection);
  return std::move(*result);
}

std::string app_url(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  return std::string(APP_ORIGIN) + (url.starts_with("/") ? "" : "/") + url;
}

// Which grant entry a bridge call needs; empty for a call the bridge has not.
std::string permission_for(const std::string& kind, const std::string& name) {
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
  auto it = table.find(kind + "." + name);
  return it == table.end() ? std::string() : it->second;
}

// In memory only, with the web view's defaults: no clipboard access, no
// paste. The app's scheme has no handler here, and downloads are refused.
QWebEngineProfile* foreign_profile(QObject* owner) {
  auto* profile = new QWebEngineProfile(owner);
  auto* s = profile->settings();
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
  QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
                   [](QWebEngineDownloadRequest* request) { request->cancel(); });
  return profile;
}

class QtWindow : public Window {
 public:
  QtWindow(QtShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  std::string label() const override { return label_; }
  Result<void> set_title(const std::string& title) override {
    return with_widget([&](WindowWidget& w) { w.setWindowTitle(qs(title)); });
  }
  Result<void> close() override {
    // Qt would delete a closed window a turn later and keep its label taken
    // until then: it goes now, so a window of the same label can follow at once.
    return with_widget([this](WindowWidget& w) {
      if (!w.close()) return;
      shell_.forget(label_, &w);
      delete &w;
    });
  }
  Result<void> set_focus() override {
    return with_widget([](WindowWidget& w) {
      w.raise();
      w.activateWindow();
    });
  }

 private:
  template <typename F>
  Result<void> with_widget(F&& f) {
    return on_gui([&]() -> Result<void> {
      auto w = shell_.widget(label_);
      if (!w) return err("window " + label_ + " is closed");
      f(*w);
      return {};
    });
  }

  QtShell& shell_;
  std::string label_;
};

}  // namespace

// --- bridge -----------------------------------------------------------------

Bridge::Bridge(QtShell& shell, WindowWidget& window) : QObject(&window), shell_(shell), window_(window) {}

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
  if (window_.page() == nullptr) return;
  const std::string kind = kind_q.toStdString();
  const std::string name = name_q.toStdString();
  const std::string page_url = window_.page()->url().toString().toStdString();
  const auto& grant = shell_.context().manifest.grant;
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

  if (kind == "invoke" || kind == "invokeBytes") {
    // The program's own commands have no entries of their own: the page must
    // be one the grant covers.
    if (!manifest::page_in_grant(grant, window_.label(), page_url)) return refuse();
    auto read = read_args();
    if (!read) return;
    Payload payload;
    if (kind == "invokeBytes") {
      BytesPayload bytes;
      if (read->is_array()) {
        for (const auto& b : *read) bytes.bytes.push_back(static_cast<std::uint8_t>(b.is_number() ? b.get<int>() : 0));
      }
      payload = std::move(bytes);
    } else {
      payload = std::move(*read);
    }
    Invocation inv{name, std::move(payload), respond};
    if (!shell_.handle_command(inv)) respond(err(command_not_found(name)));
    return;
  }

  std::string permission = permission_for(kind, name);
  if (permission.empty()) return respond(err("unknown bridge call " + kind + "." + name));
  if (!manifest::grant_allows(grant, window_.label(), page_url, permission)) return refuse();
  auto read = read_args();
  if (!read) return;
  const Json& args = *read;

  if (kind == "event") return respond(std::string("null"));
  if (kind == "window") return window_call(name, args, respond);
  if (kind == "app") return respond(Json(shell_.context().manifest.identity.version).dump());
  if (Plugin* p = shell_.plugin(kind)) return p->call(name, args, respond);
  respond(err("unknown bridge call " + kind + "." + name));
}

void Bridge::window_call(const std::string& name, const Json& args, const Responder& respond) {
  WindowWidget& w = window_;
  if (name == "isMaximized") return respond(std::string(w.isMaximized() ? "true" : "false"));
  if (name == "setFullscreen") {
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
    respond(std::string("null"));
    QMetaObject::invokeMethod(&w, &QWidget::close, Qt::QueuedConnection);
    return;
  } else if (name == "startDragging") {
    QWindow* handle = w.windowHandle();
    if (handle == nullptr || !handle->startSystemMove()) return respond(err("start dragging failed"));
  }
  respond(std::string("null"));
}

void Bridge::deliver(const std::string& event, const std::string& payload_json) {
  if (window_.page() == nullptr) return;
  const std::string page_url = window_.page()->url().toString().toStdString();
  if (!manifest::grant_allows(shell_.context().manifest.grant, window_.label(), page_url, "event:listen")) return;
  Q_EMIT eventFired(qs(event), qs(payload_json));
}

// --- page and window --------------------------------------------------------

Page::Page(QWebEngineProfile* profile, NavigationFilter filter, QObject* parent)
    : QWebEnginePage(profile, parent), filter_(std::move(filter)) {}

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  if (!is_main_frame || !filter_) return true;
  return filter_(url.toString().toStdString());
}

QWebEnginePage* Page::createWindow(WebWindowType) { return nullptr; }

WindowWidget::WindowWidget(QtShell& shell, const WindowSettings& settings, NavigationFilter filter)
    : shell_(shell), label_(settings.label) {
  setAttribute(Qt::WA_DeleteOnClose);
  if (!settings.decorations) setWindowFlag(Qt::FramelessWindowHint);
  setWindowTitle(qs(settings.title));
  resize(static_cast<int>(settings.width), static_cast<int>(settings.height));
  setMinimumSize(static_cast<int>(settings.min_width), static_cast<int>(settings.min_height));
  if (!settings.resizable) setFixedSize(size());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new QWebEngineView(this);
  layout->addWidget(view_);
  if (settings.foreign) {
    page_ = new Page(foreign_profile(this), std::move(filter), view_);
    view_->setPage(page_);
    page_->load(QUrl(qs(settings.url), QUrl::StrictMode));
    return;
  }
  bridge_ = new Bridge(shell, *this);
  // Hosting lives in the program's own page: it comes back when its process dies.
  open_page(QUrl(qs(app_url(settings.url))), std::move(filter));
}

void WindowWidget::open_page(const QUrl& url, NavigationFilter filter) {
  page_ = new Page(shell_.profile(), filter, view_);
  channel_ = new QWebChannel(page_);
  channel_->registerObject(QStringLiteral("quorvel"), bridge_);
  page_->setWebChannel(channel_);
  view_->setPage(page_);
  page_->load(url);
  QObject::connect(page_, &QWebEnginePage::renderProcessTerminated, this,
                   [this, url, filter](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                     if (status == QWebEnginePage::NormalTerminationStatus) return;
                     QMetaObject::invokeMethod(this, [=, this] { page_crashed(url, filter); }, Qt::QueuedConnection);
                   });
}

void WindowWidget::page_crashed(const QUrl& url, const NavigationFilter& filter) {
  if (page_ == nullptr) return;
  constexpr std::size_t kQuickCrashes = 3;
  constexpr auto kQuickCrashSpan = std::chrono::seconds(60);
  const auto now = std::chrono::steady_clock::now();
  crashes_.push_back(now);
  while (now - crashes_.front() > kQuickCrashSpan) crashes_.pop_front();
  if (crashes_.size() < kQuickCrashes) {
    // A fresh page: the crashed one's process would come back without the
    // bridge script.
    Page* old = page_;
    open_page(url, filter);
    delete old;
    return;
  }
  QObject::disconnect(page_, &QWebEnginePage::renderProcessTerminated, this, nullptr);
  const char* message = "The Quorvel page stopped working 3 times within a minute and was not loaded again. "
                        "Restart Quorvel.";
  std::fprintf(stderr, "%s\n", message);
  page_->setHtml(QStringLiteral("<p style=\"font: 16px sans-serif; margin: 2em\">%1</p>").arg(qs(message)));
}

// The page goes before its profile, which a foreign window owns.
WindowWidget::~WindowWidget() {
  release_page();
  shell_.forget(label_, this);
}

void WindowWidget::release_page() {
  delete page_;
  page_ = nullptr;
}

void WindowWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  qreal ratio = devicePixelRatioF();
  Json size = {{"width", static_cast<int>(event->size().width() * ratio)},
               {"height", static_cast<int>(event->size().height() * ratio)}};
  if (bridge_ != nullptr) bridge_->deliver(kResizeEvent, size.dump());
}

// --- scheme -----------------------------------------------------------------

SchemeHandler::SchemeHandler(const EmbeddedAssets& assets, std::string settings_module, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(assets), settings_module_(std::move(settings_module)) {}

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != QString::fromUtf8(APP_HOST.data(), APP_HOST.size())) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto served = serve_app_path(assets_, url.path().toStdString(), settings_module_);
  if (!served) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray::fromStdString(served.value().bytes));
  job->reply(QByteArray::fromStdString(served.value().content_type), buffer);
}

// --- shell ------------------------------------------------------------------

QtShell::QtShell(ShellBuilder builder, AppContext context)
    : builder_(std::move(builder)), context_(std::move(context)) {
  std::lock_guard<std::mutex> g(live_shell_mutex);
  live_shell = this;
}

QtShell::~QtShell() {
  {
    std::lock_guard<std::mutex> g(live_shell_mutex);
    live_shell = nullptr;
  }
  shutdown();
}

Result<void> QtShell::start() {
  for (auto& p : builder_.plugins) {
    if (auto ok = p->init(context_); !ok) return err("plugin " + p->name() + ": " + ok.error());
  }
  auto local = platform::local_app_data_dir();
  std::filesystem::path storage = (local ? *local : platform::temp_dir()) / "quorvel" / "Quorvel" / "webview";
  // Not private: local storage (the recent peers) lives on between runs.
  profile_ = new QWebEngineProfile(QStringLiteral("quorvel"), this);
  profile_->setPersistentStoragePath(qs((storage / "storage").string()));
  profile_->setCachePath(qs((storage / "cache").string()));
  profile_->installUrlSchemeHandler(QByteArray::fromStdString(std::string(APP_SCHEME)),
                                    new SchemeHandler(*context_.assets, context_.settings_module, this));
  auto* s = profile_->settings();
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  s->setAttribute(QWebEngineSettings::JavascriptCanPaste, true);
  s->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);

  QWebEngineScript bridge;
  bridge.setName(QStringLiteral("quorvel-bridge"));
  bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bridge.setWorldId(QWebEngineScript::MainWorld);
  bridge.setRunsOnSubFrames(false);
  bridge.setSourceCode(qs(context_.bridge_script));
  profile_->scripts()->insert(bridge);

  QObject::connect(profile_, &QWebEngineProfile::downloadRequested, this, [](QWebEngineDownloadRequest* request) {
    std::filesystem::path dir = platform::downloads_dir();
    std::string name = plain_download_name(request->suggestedFileName().toStdString());
    auto path = unique_download_path(dir, name, [](const std::filesystem::path& p) {
      std::error_code ec;
      return std::filesystem::exists(p, ec);
    });
    request->setDownloadDirectory(qs(dir.string()));
    request->setDownloadFileName(qs(path.filename().string()));
    request->accept();
  });

  if (!context_.default_icon_png.empty()) {
    QPixmap icon;
    if (icon.loadFromData(QByteArray::fromStdString(context_.default_icon_png), "PNG")) {
      QApplication::setWindowIcon(QIcon(icon));
    }
  }

  auto main = open_window(context_.manifest.main_window.settings, nullptr);
  if (!main) return Error{main.error()};
  main.value()->show();
  main.value()->activateWindow();
  if (builder_.setup) (void)builder_.setup(*this);
  return {};
}

void QtShell::shutdown() {
  std::map<std::string, QPointer<WindowWidget>> windows;
  {
    std::lock_guard<std::mutex> g(windows_mutex_);
    windows.swap(windows_);
  }
  for (auto& [label, w] : windows) {
    if (!w) continue;
    w->release_page();
    delete w.data();
  }
  delete profile_;
  profile_ = nullptr;
}

QPointer<WindowWidget> QtShell::widget(const std::string& label) {
  std::lock_guard<std::mutex> g(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? QPointer<WindowWidget>() : it->second;
}

void QtShell::forget(const std::string& label, WindowWidget* widget) {
  std::lock_guard<std::mutex> g(windows_mutex_);
  auto it = windows_.find(label);
  if (it != windows_.end() && (it->second.isNull() || it->second.data() == widget)) windows_.erase(it);
}

std::shared_ptr<Window> QtShell::get_window(const std::string& label) {
  if (!widget(label)) return nullptr;
  return std::make_shared<QtWindow>(*this, label);
}

Result<WindowWidget*> QtShell::open_window(const WindowSettings& settings, NavigationFilter filter) {
  if (widget(settings.label)) return err("a window with label `" + settings.label + "` already exists");
  auto* w = new WindowWidget(*this, settings, std::move(filter));
  std::lock_guard<std::mutex> g(windows_mutex_);
  windows_[settings.label] = w;
  return w;
}

Result<std::shared_ptr<Window>> QtShell::create_window(const WindowSettings& settings, NavigationFilter filter) {
  return on_gui([&]() -> Result<std::shared_ptr<Window>> {
    auto w = open_window(settings, std::move(filter));
    if (!w) return Error{w.error()};
    w.value()->show();
    w.value()->activateWindow();
    return std::shared_ptr<Window>(std::make_shared<QtWindow>(*this, settings.label));
  });
}

void QtShell::emit(const std::string& event, const std::string& payload_json) {
  // A capture thread may still announce a frame while the shell goes away.
  std::lock_guard<std::mutex> live(live_shell_mutex);
  if (live_shell != this) return;
  QMetaObject::invokeMethod(
      this,
      [this, event, payload_json] {
        std::vector<QPointer<WindowWidget>> targets;
        {
          std::lock_guard<std::mutex> g(windows_mutex_);
          for (auto& [label, w] : windows_) targets.push_back(w);
        }
        for (auto& w : targets) {
          if (w && w->bridge() != nullptr) w->bridge()->deliver(event, payload_json);
        }
      },
      Qt::QueuedConnection);
}

bool QtShell::handle_command(Invocation& inv) {
  return builder_.command_handler && builder_.command_handler(inv, *this, spawn_task);
}

Plugin* QtShell::plugin(const std::string& name) const {
  for (const auto& p : builder_.plugins) {
    if (p->name() == name) return p.get();
  }
  return nullptr;
}

// --- start-up -----------------------------------------------------------------

namespace {

int fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  return 1;
}

void register_app_scheme() {
  QWebEngineUrlScheme scheme(QByteArray::fromStdString(std::string(APP_SCHEME)));
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure: without it the page is no secure context (no VideoDecoder, no
  // navigator.clipboard).
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

// Without a GPU the web view's OpenGL path redraws the whole window for every
// animation frame on the CPU (the pulsing status dot alone costs more than a
// core, and the page's thread waits on it). Qt's software scene graph redraws
// only what changed. A backend chosen in the environment is kept.
void prefer_software_rendering_without_gpu() {
  if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) return;
  bool software = true;
  QOffscreenSurface surface;
  surface.create();
  QOpenGLContext gl;
  if (gl.create() && gl.makeCurrent(&surface)) {
    const auto* renderer = reinterpret_cast<const char*>(gl.functions()->glGetString(GL_RENDERER));
    software = renderer == nullptr || is_software_gl_renderer(renderer);
    gl.doneCurrent();
  }
  if (software) qputenv("QT_QUICK_BACKEND", "software");
}

}  // namespace

int run_qt_shell(ShellBuilder builder, const EmbeddedAssets& assets) {
  std::optional<AppContext> context;
  auto started = platform::run_on_thread_with_stack(kContextThreadStack, [&] {
    context = build_app_context(assets, std::move(builder.settings_module), std::move(builder.update_endpoint));
  });
  if (!started) return fatal("unable to create thread with 8MiB stack");
  if (!context) return 1;

  register_app_scheme();
  // Chromium refuses to run its sandbox as root.
  if (platform::running_as_root() && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  // The web view hides local addresses behind mDNS names in ICE candidates; a
  // peer on the same network then finds no direct path unless it resolves
  // them. The direct path is the product: offer the real host addresses.
  {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("WebRtcHideLocalIpsWithMdns")) {
      flags += " --disable-features=WebRtcHideLocalIpsWithMdns";
      qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    }
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

  static std::vector<std::string> args = platform::process_arguments();
  if (args.empty()) args.emplace_back("quorvel");
  static std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  static int argc = static_cast<int>(args.size());
  QApplication app(argc, argv.data());
  QCoreApplication::setApplicationName(qs(context->manifest.identity.product_name));
  QCoreApplication::setApplicationVersion(qs(context->manifest.identity.version));
  prefer_software_rendering_without_gpu();

  int code = 0;
  {
    auto before_shutdown = std::move(builder.before_shutdown);
    QtShell shell(std::move(builder), std::move(*context));
    if (auto ok = shell.start(); !ok) return fatal("error while running Quorvel: " + ok.error());
    code = QApplication::exec();
    if (before_shutdown) before_shutdown();
    shell.shutdown();
  }
  return code;
}

}  // namespace quorvel::shell
