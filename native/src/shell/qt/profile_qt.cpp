// The web profiles: the program's own (lasting storage, the app's origin, the
// page bridge's script, downloads into the download folder) and the
// in-memory one of foreign pages.
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <filesystem>

#include "platform/platform.h"
#include "shell/downloads.h"
#include "shell/qt/qt_internal.h"
#include "shell/qt/qt_util.h"

namespace quorvel::shell {
namespace {

// A script that runs in every new document of the profile's pages, before
// the page's own.
void add_script(QWebEngineProfile* profile, const char* name, const QString& source, quint32 world, bool sub_frames) {
  QWebEngineScript script;
  script.setName(QString::fromUtf8(name));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(world);
  script.setRunsOnSubFrames(sub_frames);
  script.setSourceCode(source);
  profile->scripts()->insert(script);
}

// Copy, cut and paste events in a foreign page end before the page acts on
// them. Only a first line: a page that writes itself anew (document.open)
// sheds these listeners, so the guards that hold are outside the page: the
// viewer's copy and paste keys and middle button never reach it, the
// program gives up any selection its web engine takes while a foreign page
// is shown, and drags end in the site's web view (site_view_qt.cpp).
const char* const kNoClipboardScript = R"js((() => {
  const refuse = (e) => {
    e.stopImmediatePropagation();
    e.preventDefault();
  };
  for (const type of ["copy", "cut", "paste"]) window.addEventListener(type, refuse, true);
})();)js";

}  // namespace

Result<QWebEngineProfile*> app_profile(QObject* owner, const AppContext& context) {
  std::filesystem::path storage;
  if (auto local = platform::local_app_data_dir()) {
    storage = *local / "quorvel" / "Quorvel" / "webview";
  } else {
    // The storage holds recent peers' IDs and passwords: without a home folder
    // it goes with the identity into the program's own temporary folder,
    // which nobody else may even look into.
    const std::filesystem::path mine = platform::private_temp_dir();
    if (auto ok = platform::make_private_dir(mine, true); !ok) return err("web view storage: " + ok.error());
    storage = mine / "webview";
  }
  // Not private: local storage (the recent peers) lives on between runs.
  auto* profile = new QWebEngineProfile(QStringLiteral("quorvel"), owner);
  profile->setPersistentStoragePath(qs((storage / "storage").string()));
  profile->setCachePath(qs((storage / "cache").string()));
  profile->installUrlSchemeHandler(QByteArray::fromStdString(std::string(APP_SCHEME)),
                                   new SchemeHandler(*context.assets, context.settings_module, owner));
  auto* s = profile->settings();
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  s->setAttribute(QWebEngineSettings::JavascriptCanPaste, true);
  s->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);

  add_script(profile, "quorvel-bridge", qs(context.bridge_script), QWebEngineScript::MainWorld, false);

  QObject::connect(profile, &QWebEngineProfile::downloadRequested, owner, [](QWebEngineDownloadRequest* request) {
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
  return profile;
}

// In memory only: no clipboard access, no paste, no copy; WebRTC shows no
// local address (the program's own profile offers them for the direct path).
// The app's scheme has no handler here, and downloads are refused.
QWebEngineProfile* foreign_profile(QObject* owner) {
  auto* profile = new QWebEngineProfile(owner);
  auto* s = profile->settings();
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
  s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
  add_script(profile, "quorvel-no-clipboard", QString::fromUtf8(kNoClipboardScript), QWebEngineScript::ApplicationWorld,
             true);
  QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
                   [](QWebEngineDownloadRequest* request) { request->cancel(); });
  return profile;
}

}  // namespace quorvel::shell
