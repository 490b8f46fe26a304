// SIGTERM and SIGINT (a logout, a service stop, Ctrl+C) end the program the
// way closing its window does: the event loop ends, and the teardown after it
// lets go of what a viewer holds down and closes the pages.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

#include "shell/qt/qt_internal.h"

namespace quorvel::shell {

#ifdef Q_OS_UNIX
namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT};
// The handler's one way out of signal context: a byte down this pipe, read
// on the event loop.
int quit_pipe[2] = {-1, -1};
// Set once held input is let go: a repeated signal may then end the program
// at once, but never before.
volatile std::sig_atomic_t input_let_go = 0;

extern "C" void on_quit_signal(int sig) {
  if (input_let_go != 0) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    // Blocked while this handler runs: it takes effect as it returns.
    ::raise(sig);
    return;
  }
  const int saved = errno;
  const char byte = 1;
  // The pipe never blocks: a full one already holds a quit.
  (void)!::write(quit_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void quit_on_termination_signals() {
  if (::pipe2(quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("quit signals");
    return;
  }
  auto* notifier = new QSocketNotifier(quit_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
    char bytes[16];
    while (::read(quit_pipe[0], bytes, sizeof bytes) > 0) {
    }
    // Repeats are read and dropped until the teardown has let go of held input.
    notifier->setEnabled(false);
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kQuitSignals) {
    struct sigaction before {};
    // A signal ignored by whoever started us (a background job's SIGINT) stays ignored.
    if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
}

void end_at_once_on_quit_signals() { input_let_go = 1; }
#else
void quit_on_termination_signals() {}
void end_at_once_on_quit_signals() {}
#endif

}  // namespace quorvel::shell
