#include <cstdio>

#include "app/startup.h"

#ifdef QUORVEL_HAS_SHELL
#include "shell/assets.h"
#include "shell/qt/qt_shell.h"
#endif

namespace {

#ifdef QUORVEL_HAS_SHELL
int shell_main(std::shared_ptr<quorvel::AppState> state) {
  return quorvel::shell::run_qt_shell(std::move(state), quorvel::shell::embedded_assets());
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
