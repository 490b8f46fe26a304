// The private X server of a test ends with the test's process, however that
// process ends: ctest runs each case in a process of its own, and a server
// left behind stays for good.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/xvfb_display.h"

#include <xcb/xcb.h>

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;

bool answers(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  XCloseDisplay(d);
  return true;
}

// Reachable, so the leak checker at the child's exit does not count it: kept
// as a suite's set-up keeps its server.
XvfbDisplay* g_kept = nullptr;

enum class End { exit_without_teardown, abort, killed };

TEST(XvfbDisplay, EndsWithTheProcessThatStartedItHoweverThatEnds) {
  struct Case {
    const char* name;
    End end;
  };
  for (const Case& c : {Case{"exit without teardown", End::exit_without_teardown}, Case{"abort", End::abort},
                        Case{"SIGKILL", End::killed}}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      g_kept = new XvfbDisplay();
      const std::string line = g_kept->name() + " " + std::to_string(g_kept->pid()) + "\n";
      if (::write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(2);
      if (c.end == End::exit_without_teardown) std::exit(0);
      if (c.end == End::abort) std::abort();
      for (;;) ::pause();
    }
    ::close(fds[1]);
    std::string line;
    char ch = 0;
    while (::read(fds[0], &ch, 1) == 1 && ch != '\n') line += ch;
    ::close(fds[0]);
    if (c.end == End::killed) ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_NE(line.find(' '), std::string::npos) << c.name << ": the child reported no server";
    const std::string display = line.substr(0, line.find(' '));
    const pid_t server = std::stoi(line.substr(line.find(' ') + 1));

    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = !answers(display);
      if (!gone) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(gone) << c.name << ": " << display << " still answers";
    if (!gone) ::kill(server, SIGTERM);  // a failed run leaves nothing behind either
  }
}

// The program's own threads (a clipboard read it gave up, still drained) may
// be writing to the server when the suite stops it at its end: a write that
// meets the closed server fails and breaks that connection, and the test
// process goes on. (A thread checks the socket before each write, so only a
// server that ends in between shows it: a few rounds.)
TEST(XvfbDisplay, AConnectionInUseWhenTheServerStopsDoesNotEndTheProcess) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int round = 0; round < 10; ++round) {
      auto* server = new XvfbDisplay();
      xcb_connection_t* c = xcb_connect(server->name().c_str(), nullptr);
      if (xcb_connection_has_error(c)) ::_exit(3);
      std::thread writer([c] {
        while (!xcb_connection_has_error(c)) {
          xcb_no_operation(c);
          xcb_flush(c);
        }
      });
      std::this_thread::sleep_for(20ms);
      delete server;
      writer.join();
      xcb_disconnect(c);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                              : "exit status " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace
}  // namespace quorvel::test
