// A private X server for one test process, so display tests never touch the
// user's desktop and do not disturb each other when run side by side.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace quorvel::test {

// The server ends with the test process however that ends (a suite that never
// tears it down, a failed assertion's abort, a crash, a kill): the thread that
// makes it must live as long as the process, as a suite's set-up does.
class XvfbDisplay {
 public:
  // `screen` as Xvfb takes it: width x height x depth.
  explicit XvfbDisplay(const std::string& screen = "800x600x24") {
    // As in the program (its web engine ignores SIGPIPE at start): a thread
    // of the program's own that writes to this server as it stops gets a
    // broken connection, not the end of the test process.
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", nullptr};
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only calls that are safe between fork and exec in a process with threads.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      if (fds[1] == 3) {
        ::fcntl(3, F_SETFD, 0);
      } else {
        ::dup2(fds[1], 3);
      }
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execvp("Xvfb", const_cast<char**>(argv));
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      throw std::runtime_error("Xvfb could not be started");
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
      stop();
      throw std::runtime_error("Xvfb did not report its display");
    }
    name_ = ":" + number;
  }
  ~XvfbDisplay() { stop(); }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  const std::string& name() const { return name_; }
  pid_t pid() const { return pid_; }

 private:
  void stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  pid_t pid_ = 0;
  std::string name_;
};

// A suite whose test process talks to a private X server: DISPLAY names it
// from the suite's start, before any connection is opened.
class OnPrivateDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new XvfbDisplay();
    ::setenv("DISPLAY", server_->name().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static const std::string& display_name() { return server_->name(); }

 private:
  static inline XvfbDisplay* server_ = nullptr;
};

}  // namespace quorvel::test
