// The Qt shell's classes (kept in a header for moc) and the functions its
// files share.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineUrlSchemeHandler>
#include <QWidget>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_context.h"
#include "shell/bridge_call.h"
#include "shell/plugin.h"
#include "shell/shell.h"
#include "shell/shell_builder.h"

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;
class QWindow;

namespace quorvel::shell {

class QtShell;
class WindowWidget;

// The native end of window.__QUORVEL__ for one page: every call arrives here,
// is checked against the grant and answered by id.
class Bridge : public QObject {
  Q_OBJECT
 public:
  Bridge(QtShell& shell, WindowWidget& window);
  Q_INVOKABLE void call(int id, const QString& kind, const QString& name, const QString& args);
  // Hands an event to the page when the grant lets it listen.
  void deliver(const std::string& event, const std::string& payload_json);

 Q_SIGNALS:
  void answered(int id, bool ok, const QString& text);
  void eventFired(const QString& event, const QString& payload);

 private:
  Responder responder(int id);
  void window_call(const std::string& name, const Json& args, const Responder& respond);

  QtShell& shell_;
  WindowWidget& window_;
};

// Consults the window's navigation filter; never opens pop-ups.
class Page : public QWebEnginePage {
  Q_OBJECT
 public:
  Page(QWebEngineProfile* profile, NavigationFilter filter, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  NavigationFilter filter_;
};

// A foreign site's page. Its dialogs are answered at once, with no window and
// no modal loop on the program's thread (which would hold up the program's own
// page and capture): alert dismissed, confirm false, prompt null, leaving
// allowed. It chooses no files.
class ForeignPage : public Page {
  Q_OBJECT
 public:
  using Page::Page;

 protected:
  QStringList chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                          const QStringList& accepted_mime_types) override;
  void javaScriptAlert(const QUrl& origin, const QString& message) override;
  bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
  bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& default_value,
                        QString* result) override;
};

// A remote viewer's input for one window's web view (shell.h's ViewInput),
// sent to it as Qt's own events: to the page, or to the list or picker the
// page has open under the point. Keeps what the viewer holds down and the
// last position, and keeps the page focused as if its window had the focus.
// The choosers the web view opens for the page (a colour dialog) never show
// and choose nothing.
class ViewInputQt : public QObject {
  Q_OBJECT
 public:
  ViewInputQt(QWidget& window, QWebEngineView& view);
  Result<void> deliver(const ViewInput& input);
  // The page's process died: what the viewer held is gone with it, and input
  // is refused with `why` until a page has loaded again.
  void page_stopped(std::string why);
  void page_loaded() { stopped_.reset(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The widget that shows the page, given the focus once.
  QWidget* page_widget();
  // An open popup of the view's: a list or picker of the site's.
  bool is_popup(const QWidget* w) const;
  std::vector<QWidget*> popups(bool taking_keys) const;
  // The part of the view's popup under a point on the screen.
  QWidget* popup_at(const QPoint& global) const;
  // Whether `o` is the site window, its QWindow or a widget in it (its
  // lists and pickers too).
  bool in_window(const QObject* o) const;
  // The host user's own key, button or wheel aimed at `window`.
  void host_input(const QWindow* window);
  Qt::KeyboardModifiers modifiers() const;
  Result<void> key(QWidget* page, const ViewInput& input);
  void send_key(QWidget* page, const platform::InjectKey& key, platform::NativeKey native, bool down, bool repeat,
                Qt::KeyboardModifiers mods);
  Result<void> pointer(QWidget* page, const ViewInput& input);

  QWidget& window_;
  QWebEngineView& view_;
  QPointer<QWidget> focused_;
  // In the window's logical pixels.
  std::optional<QPointF> last_;
  Qt::MouseButtons buttons_;
  // Where the first of the buttons held now was pressed.
  QPointer<QWidget> pressed_on_;
  std::vector<platform::InjectKey> held_keys_;
  std::optional<std::string> stopped_;
  // Whether the site last got a press or key from the viewer (not the host).
  bool viewer_last_ = false;
  // The popups that came up after the viewer's input.
  std::vector<QPointer<QWidget>> viewer_popups_;
};

// The web view of a foreign page: no drag starts from it.
QWebEngineView* site_view(QWidget* parent);

class WindowWidget : public QWidget {
  Q_OBJECT
 public:
  WindowWidget(QtShell& shell, const WindowSettings& settings, NavigationFilter filter);
  ~WindowWidget() override;
  const std::string& label() const { return label_; }
  Page* page() const { return page_; }
  Bridge* bridge() const { return bridge_; }
  // A remote viewer's input for the page; only windows of foreign pages take it.
  Result<void> send_input(const ViewInput& input);
  bool foreign() const { return input_ != nullptr; }
  // Closes the window and frees its label at once (Qt deletes a closed
  // window a turn later); false when the close was refused.
  bool close_and_forget();
  // The page, then the widget: the page must go before its profile.
  void release_page();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Shows `url` in a new page with the bridge; a page whose process dies is
  // replaced by a new one.
  void open_page(const QUrl& url, NavigationFilter filter);
  // Opens the page again, unless it died too often in a short time.
  void page_crashed(const QUrl& url, const NavigationFilter& filter);
  // Loads the site again after its page's process died, unless it died too
  // often in a short time.
  void site_crashed();
  // Counts a crash; false when it is one too many within a short time.
  bool may_load_again();

  QtShell& shell_;
  std::string label_;
  std::deque<std::chrono::steady_clock::time_point> crashes_;
  QWebEngineView* view_ = nullptr;
  Page* page_ = nullptr;
  QWebChannel* channel_ = nullptr;
  Bridge* bridge_ = nullptr;
  ViewInputQt* input_ = nullptr;
};

// Answers the app's own origin from the embedded page.
class SchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  SchemeHandler(const EmbeddedAssets& assets, std::string settings_module, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const EmbeddedAssets& assets_;
  std::string settings_module_;
};

// The shell as commands see it, and the owner of windows, profile and plug-ins.
class QtShell : public QObject, public AppHandle {
  Q_OBJECT
 public:
  QtShell(ShellBuilder builder, AppContext context);
  ~QtShell() override;

  // Sets up the plug-ins, opens the manifest's window and runs the start-up hook.
  Result<void> start();
  // Closes every page and the profile, so the page's storage reaches disk.
  void shutdown();

  std::shared_ptr<Window> get_window(const std::string& label) override;
  Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings, NavigationFilter filter) override;
  void emit(const std::string& event, const std::string& payload_json) override;

  const AppContext& context() const { return context_; }
  QWebEngineProfile* profile() const { return profile_; }
  // The program's own commands; false when the name is not one of them.
  bool handle_command(Invocation& inv);
  // The program's page died (ShellBuilder::page_gone).
  void page_gone();
  // The plug-in of a bridge family, or null.
  Plugin* plugin(const std::string& name) const;
  QPointer<WindowWidget> widget(const std::string& label);
  // Whether a window of a foreign page is open.
  bool shows_foreign_page();
  void forget(const std::string& label, WindowWidget* widget);

 private:
  // The web clipboard of the program's own pages: only while no foreign page is shown.
  void web_clipboard_for_own_pages();
  Result<WindowWidget*> open_window(const WindowSettings& settings, NavigationFilter filter);

  ShellBuilder builder_;
  AppContext context_;
  QWebEngineProfile* profile_ = nullptr;
  std::mutex windows_mutex_;
  std::map<std::string, QPointer<WindowWidget>> windows_;
};

// The program's own profile, owned by `owner`: lasting storage, the app's
// origin, the page bridge's script, downloads into the download folder.
// Fails when, without a home folder, the program's temporary folder is not
// private to the user.
Result<QWebEngineProfile*> app_profile(QObject* owner, const AppContext& context);
// A foreign window's profile, owned by `owner`.
QWebEngineProfile* foreign_profile(QObject* owner);
// Before the application object exists.
void register_app_scheme();
// Once the application object exists: SIGTERM and SIGINT end its event loop.
void quit_on_termination_signals();
// Once the teardown has let go of held input: SIGTERM and SIGINT end the
// program at once.
void end_at_once_on_quit_signals();
// What commands hold of the window `label`; it never keeps the widget alive.
std::shared_ptr<Window> window_handle(QtShell& shell, const std::string& label);

}  // namespace quorvel::shell
