/*
 * Provides two plug-ins, built by the factories at the end of the file. The opener copies the
 * manifest's opener scope at init and hands any address inside it to the desktop's default
 * handler. The process plug-in ends the program with a code from the page, or first starts a fresh
 * copy of it. Each call is answered once through its Responder, with "null" on success or an error
 * text otherwise.
 */
#include "shell/qt/plugins_qt.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace quorvel::shell {
namespace {

const std::string kNull = "null";

// Opens addresses of its scope with the desktop's default handler.
class OpenerPlugin : public Plugin {
 public:
  std::string name() const override { return "opener"; }
  Result<void> init(const AppContext& context) override {
    // Later calls read only this copy of the scope.
    scope_ = context.manifest.opener_scope;
    return {};
  }
  void call(const std::string& command, const Json& args, Responder respond) override {
    if (command != "openUrl") return respond(err("unknown opener call " + command));
    // A missing or non-string "url" becomes an empty string, which is then checked against the
    // scope like any other address.
    std::string url = args.is_object() && args.contains("url") && args["url"].is_string()
                          ? args["url"].get<std::string>()
                          : std::string();
    if (!manifest::opener_allows(scope_, url)) return respond(err("Not allowed to open url " + url));
    if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url)))) {
      return respond(err("failed to open url " + url));
    }
    respond(kNull);
  }

 private:
  std::vector<std::string> scope_;
};

// Ends the program with the page's code, or starts it again first.
class ProcessPlugin : public Plugin {
 public:
  std::string name() const override { return "process"; }
  Result<void> init(const AppContext&) override { return {}; }
  void call(const std::string& command, const Json& args, Responder respond) override {
    if (command != "exit" && command != "relaunch") return respond(err("unknown process call " + command));
    int code = 0;
    // Only an integer "code" is taken; anything else, and every relaunch, exits with 0.
    if (command == "exit" && args.is_object() && args.contains("code") && args["code"].is_number_integer()) {
      code = args["code"].get<int>();
    }
    if (command == "relaunch" &&
        !QProcess::startDetached(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1))) {
      return respond(err("relaunch failed"));
    }
    // The exit is queued behind the answer, so the page receives it before the event loop stops.
    respond(kNull);
    // After the answer has gone out; the shell then closes the pages cleanly.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
  }
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }
std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace quorvel::shell
