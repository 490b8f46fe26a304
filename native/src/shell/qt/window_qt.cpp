// The shell's windows: the widget with its web view, the page that consults
// the navigation filter and comes back after a crash, and the handle that
// commands hold.
#include <QCoreApplication>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineView>
#include <cstdio>

#include "shell/qt/qt_internal.h"
#include "shell/qt/qt_util.h"

namespace quorvel::shell {
namespace {

const char* const kResizeEvent = "quorvel://resize";

std::string app_url(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  return std::string(APP_ORIGIN) + (url.starts_with("/") ? "" : "/") + url;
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
    return with_widget([](WindowWidget& w) {
      if (w.close_and_forget()) delete &w;
    });
  }
  Result<void> set_focus() override {
    return with_widget([](WindowWidget& w) {
      w.raise();
      w.activateWindow();
    });
  }
  Result<std::uint64_t> native_id() override {
    std::uint64_t id = 0;
    auto found = with_widget([&](WindowWidget& w) { id = static_cast<std::uint64_t>(w.winId()); });
    if (!found) return Error{found.error()};
    return id;
  }
  Result<void> send_input(const ViewInput& input) override {
    Result<void> sent;
    auto found = with_widget([&](WindowWidget& w) { sent = w.send_input(input); });
    if (!found) return found;
    return sent;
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

std::shared_ptr<Window> window_handle(QtShell& shell, const std::string& label) {
  return std::make_shared<QtWindow>(shell, label);
}

Page::Page(QWebEngineProfile* profile, NavigationFilter filter, QObject* parent)
    : QWebEnginePage(profile, parent), filter_(std::move(filter)) {}

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  if (!is_main_frame || !filter_) return true;
  return filter_(url.toString().toStdString());
}

QWebEnginePage* Page::createWindow(WebWindowType) { return nullptr; }

QStringList ForeignPage::chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) { return {}; }

void ForeignPage::javaScriptAlert(const QUrl&, const QString&) {}

bool ForeignPage::javaScriptConfirm(const QUrl&, const QString& message) {
  // The question before a page is left comes here too, in the web engine's
  // own words: leaving is allowed. A confirm() of those very words gets true
  // as well, which tells the site nothing.
  static const QString leave_question = QCoreApplication::translate(
      "QWebEnginePage", "Are you sure you want to leave this page? Changes that you made may not be saved.");
  return message == leave_question;
}

bool ForeignPage::javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) { return false; }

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
  view_ = settings.foreign ? site_view(this) : new QWebEngineView(this);
  layout->addWidget(view_);
  if (settings.foreign) {
    page_ = new ForeignPage(foreign_profile(this), std::move(filter), view_);
    view_->setPage(page_);
    // No menu of the web view's own: its entries copy links and text to the
    // host's clipboard. The page still gets its contextmenu event.
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    input_ = new ViewInputQt(*this, *view_);
    QObject::connect(page_, &QWebEnginePage::renderProcessTerminated, this,
                     [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                       if (status != QWebEnginePage::NormalTerminationStatus) site_crashed();
                     });
    // Only a page that is really there takes input again: a load that
    // failed after a death leaves the refusal in place.
    QObject::connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
      if (ok) input_->page_loaded();
    });
    page_->load(QUrl(qs(settings.url), QUrl::StrictMode));
    return;
  }
  bridge_ = new Bridge(shell, *this);
  // Hosting lives in the program's own page: it comes back when its process dies.
  open_page(QUrl(qs(app_url(settings.url))), std::move(filter));
}

bool WindowWidget::close_and_forget() {
  if (!close()) return false;
  shell_.forget(label_, this);
  return true;
}

Result<void> WindowWidget::send_input(const ViewInput& input) {
  if (input_ == nullptr) return err("window " + label_ + " takes no remote input");
  return input_->deliver(input);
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

bool WindowWidget::may_load_again() {
  constexpr std::size_t kQuickCrashes = 3;
  constexpr auto kQuickCrashSpan = std::chrono::seconds(60);
  const auto now = std::chrono::steady_clock::now();
  crashes_.push_back(now);
  while (now - crashes_.front() > kQuickCrashSpan) crashes_.pop_front();
  return crashes_.size() < kQuickCrashes;
}

void WindowWidget::site_crashed() {
  if (page_ == nullptr) return;
  if (!may_load_again()) {
    // A site that keeps dying ends its session as a closed window does; until
    // the window is gone, input is refused.
    input_->page_stopped("the site's page stopped working 3 times within a minute and was not loaded again");
    QMetaObject::invokeMethod(this, [this] { close_and_forget(); }, Qt::QueuedConnection);
    return;
  }
  input_->page_stopped("the site's page stopped working and is loading again");
  // Not from within the page's own signal.
  QMetaObject::invokeMethod(
      this, [this] { if (page_ != nullptr) page_->triggerAction(QWebEnginePage::Reload); }, Qt::QueuedConnection);
}

void WindowWidget::page_crashed(const QUrl& url, const NavigationFilter& filter) {
  if (page_ == nullptr) return;
  // Whether or not a fresh page follows, the dead one's session is over.
  shell_.page_gone();
  if (may_load_again()) {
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

}  // namespace quorvel::shell
