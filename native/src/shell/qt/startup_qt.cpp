// The process's start-up under Qt: the context on a thread of its own, the
// web engine's switches, the application object, the shell and its loop.
#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <cstdio>
#include <optional>

#include "platform/platform.h"
#include "shell/qt/qt_internal.h"
#include "shell/qt/qt_shell.h"
#include "shell/qt/qt_util.h"
#include "shell/render_backend.h"

namespace quorvel::shell {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

int fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  return 1;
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
  // The program never grabs the pointer or the keyboard (as the toolkit does
  // for every popup, such as a site's list opened by a remote viewer): the
  // host user's own input always stays theirs.
  static std::string no_grab = "-nograb";
  static std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(no_grab.data());
  argv.push_back(nullptr);
  static int argc = static_cast<int>(argv.size()) - 1;
  QApplication app(argc, argv.data());
  QCoreApplication::setApplicationName(qs(context->manifest.identity.product_name));
  QCoreApplication::setApplicationVersion(qs(context->manifest.identity.version));
  prefer_software_rendering_without_gpu();

  int code = 0;
  {
    auto before_shutdown = std::move(builder.before_shutdown);
    QtShell shell(std::move(builder), std::move(*context));
    if (auto ok = shell.start(); !ok) return fatal("error while running Quorvel: " + ok.error());
    // After the web engine has started, so that its handlers do not replace ours.
    quit_on_termination_signals();
    code = QApplication::exec();
    if (before_shutdown) before_shutdown();
    end_at_once_on_quit_signals();
    shell.shutdown();
  }
  return code;
}

}  // namespace quorvel::shell
