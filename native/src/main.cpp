// The program's entry: builds the state, then wires the commands, the start-up
// hook and the page into the shell.
#include <cstdio>

#include "app/startup.h"

#ifdef QUORVEL_HAS_SHELL
#include "app/commands/host.h"
#include "app/dispatch.h"
#include "app/settings.h"
#include "app/setup.h"
#include "shell/assets.h"
#include "shell/qt/plugins_qt.h"
#include "shell/qt/qt_shell.h"
#include "shell/updater_plugin.h"
#endif

namespace {

#ifdef QUORVEL_HAS_SHELL
int shell_main(std::shared_ptr<quorvel::AppState> state) {
  namespace shell = quorvel::shell;
  shell::ShellBuilder builder;
  builder.plugin(shell::make_opener_plugin()).plugin(shell::make_process_plugin()).plugin(shell::make_updater_plugin());
  builder.settings_module = quorvel::settings_module(quorvel::settings());
  builder.update_endpoint = quorvel::default_update_endpoint();
  builder.setup = quorvel::setup_app;
  builder.command_handler = [state](shell::Invocation& inv, shell::AppHandle& app, const shell::TaskSpawner& spawn) {
    return quorvel::dispatch_command(inv, app, state, spawn);
  };
  // Capture threads announce frames through the shell: they end before it goes.
  builder.before_shutdown = [state] { quorvel::commands::stop_host_at_exit(*state); };
  // A page that died took its session with it: held input, the site window
  // and capture end as when a session is torn down.
  builder.page_gone = [state](shell::AppHandle& app) { (void)quorvel::commands::stop_host(*state, app); };
  return shell::run_qt_shell(std::move(builder), shell::embedded_assets());
}
#else
// A build without the web-view shell stops once its state is ready.
#ifdef _WIN32
constexpr const char* kNoWindow = "The window needs the WebView2 runtime, which this Windows build does not include.";
#else
constexpr const char* kNoWindow = "The window is not part of this build.";
#endif

int shell_main(std::shared_ptr<quorvel::AppState> state) {
  auto session = state->session.get();
  std::printf("Quorvel host state ready (ID %s). %s\n", session.id.c_str(), kNoWindow);
  return 0;
}
#endif

}  // namespace

int main() { quorvel::run(shell_main); }
