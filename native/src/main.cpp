#include <cstdio>

#include "app/startup.h"

namespace {

// Until the web-view shell is part of the build the program stops once its
// state is ready.
#ifdef _WIN32
constexpr const char* kNoWindow = "The window needs the WebView2 runtime, which this Windows build does not include.";
#else
constexpr const char* kNoWindow = "The window is not part of this build.";
#endif

int no_shell(std::shared_ptr<quorvel::AppState> state) {
  auto session = state->session.get();
  std::printf("Quorvel host state ready (ID %s). %s\n", session.id.c_str(), kNoWindow);
  return 0;
}

}  // namespace

int main() { quorvel::run(no_shell); }
