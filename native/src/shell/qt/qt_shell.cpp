// The shell as commands see it: the owner of the windows, the profile and the
// plug-ins, and the door through which events reach the pages.
#include <QApplication>
#include <QClipboard>
#include <QIcon>
#include <QPixmap>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <algorithm>

#include "shell/qt/qt_internal.h"
#include "shell/qt/qt_util.h"
#include "shell/task_runtime.h"

namespace quorvel::shell {
namespace {

// The shell that may still take events from other threads; cleared before it goes.
std::mutex live_shell_mutex;
QtShell* live_shell = nullptr;

}  // namespace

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
  auto profile = app_profile(this, context_);
  if (!profile) return Error{profile.error()};
  profile_ = profile.value();

  if (!context_.default_icon_png.empty()) {
    QPixmap icon;
    if (icon.loadFromData(QByteArray::fromStdString(context_.default_icon_png), "PNG")) {
      QApplication::setWindowIcon(QIcon(icon));
    }
  }

  // The web engine writes the desktop's selections for the whole program:
  // PRIMARY whenever text is selected in a page, CLIPBOARD when a page copies
  // (a site's own copy command on a viewer's click among them). Neither tells
  // which page it was, so while a foreign page is shown the program gives up
  // at once any selection it takes that way, before another program can ask
  // for it: nothing of a site reaches the host user's paste.
  auto* clipboard = QGuiApplication::clipboard();
  connect(clipboard, &QClipboard::changed, this, [this, clipboard](QClipboard::Mode mode) {
    const bool ours = mode == QClipboard::Selection ? clipboard->ownsSelection()
                      : mode == QClipboard::Clipboard ? clipboard->ownsClipboard()
                                                       : false;
    if (ours && shows_foreign_page()) clipboard->clear(mode);
  });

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
  {
    std::lock_guard<std::mutex> g(windows_mutex_);
    auto it = windows_.find(label);
    if (it != windows_.end() && (it->second.isNull() || it->second.data() == widget)) windows_.erase(it);
  }
  web_clipboard_for_own_pages();
}

void QtShell::web_clipboard_for_own_pages() {
  // What the program's own pages write there while a foreign page is shown is
  // given up at once (start()): their writes are refused instead, so that they
  // take the program's own road to the clipboard rather than report a copy
  // that is gone.
  if (profile_ != nullptr) {
    profile_->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, !shows_foreign_page());
  }
}

bool QtShell::shows_foreign_page() {
  std::lock_guard<std::mutex> g(windows_mutex_);
  return std::any_of(windows_.begin(), windows_.end(), [](const auto& entry) { return entry.second && entry.second->foreign(); });
}

std::shared_ptr<Window> QtShell::get_window(const std::string& label) {
  if (!widget(label)) return nullptr;
  return window_handle(*this, label);
}

Result<WindowWidget*> QtShell::open_window(const WindowSettings& settings, NavigationFilter filter) {
  if (widget(settings.label)) return err("a window with label `" + settings.label + "` already exists");
  auto* w = new WindowWidget(*this, settings, std::move(filter));
  {
    std::lock_guard<std::mutex> g(windows_mutex_);
    windows_[settings.label] = w;
  }
  web_clipboard_for_own_pages();
  return w;
}

Result<std::shared_ptr<Window>> QtShell::create_window(const WindowSettings& settings, NavigationFilter filter) {
  return on_gui([&]() -> Result<std::shared_ptr<Window>> {
    auto w = open_window(settings, std::move(filter));
    if (!w) return Error{w.error()};
    w.value()->show();
    w.value()->activateWindow();
    return window_handle(*this, settings.label);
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

void QtShell::page_gone() {
  if (builder_.page_gone) builder_.page_gone(*this);
}

Plugin* QtShell::plugin(const std::string& name) const {
  for (const auto& p : builder_.plugins) {
    if (p->name() == name) return p.get();
  }
  return nullptr;
}

}  // namespace quorvel::shell
