#include <cstdio>

#include "app/startup.h"

namespace {

// Until the web-view shell is part of the build the program stops once its
// state is ready.
int no_shell(std::shared_ptr<quorvel::AppState> state) {
  auto session = state->session.get();
  std::printf("Quorvel host state ready (ID %s). The window is not part of this build.\n", session.id.c_str());
  return 0;
}

}  // namespace

int main() { quorvel::run(no_shell); }
