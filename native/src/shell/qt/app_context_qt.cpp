/*
 * Builds the AppContext the shell starts from: the manifest with the given update feed, a pointer
 * to the embedded assets (which therefore must outlive the context), the settings module, and two
 * files from Qt's resources, the default window icon and the web channel script wrapped into the
 * bridge script.
 */
#include <QFile>

#include "shell/app_context.h"
#include "shell/bridge_script.h"

namespace quorvel::shell {
namespace {

std::string read_resource(const char* path) {
  QFile f(QString::fromUtf8(path));
  // A resource that cannot be opened yields an empty string; for the icon, start() then sets no
  // window icon.
  if (!f.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = f.readAll();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

AppContext build_app_context(const EmbeddedAssets& assets, std::string settings_module, std::string update_endpoint) {
  AppContext ctx;
  ctx.manifest = manifest::app_manifest(std::move(update_endpoint));
  ctx.assets = &assets;
  ctx.settings_module = std::move(settings_module);
  ctx.default_icon_png = read_resource(":/quorvel/icons/32x32.png");
  ctx.bridge_script = bridge_script(read_resource(":/qtwebchannel/qwebchannel.js"), APP_ORIGIN);
  return ctx;
}

}  // namespace quorvel::shell
