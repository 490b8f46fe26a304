// Small helpers the Qt shell's files share: string conversion and running a
// function on the shell thread.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <optional>
#include <string>
#include <utility>

namespace quorvel::shell {

inline QString qs(const std::string& s) { return QString::fromStdString(s); }

inline bool on_gui_thread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Runs `f` on the shell thread and gives back its result.
template <typename F>
auto on_gui(F&& f) -> decltype(f()) {
  if (on_gui_thread()) return f();
  std::optional<decltype(f())> result;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { result.emplace(f()); }, Qt::BlockingQueuedConnection);
  return std::move(*result);
}

}  // namespace quorvel::shell
