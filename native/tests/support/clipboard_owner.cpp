// Another program on the desktop, for the whole-program tests: it takes the
// clipboard and answers each read with pieces that never end. It says
// "ready" once it holds the clipboard and runs until it is ended.
#include <unistd.h>

#include <cstdio>
#include <limits>

#include "support/incr_owner.h"

int main() {
  quorvel::test::IncrOwner owner({4096, std::numeric_limits<int>::max(), 16, std::chrono::milliseconds(5)});
  std::puts("ready");
  std::fflush(stdout);
  for (;;) ::pause();
}
