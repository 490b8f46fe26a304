// Makes the process run out of threads: start_detached_thread fails as it
// does when the system has none left to give.
#pragma once

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <system_error>

#include "common/detached_thread.h"

namespace quorvel::test {

// While it lives, the process makes `threads_left` more threads, then none.
class RunningOutOfThreads {
 public:
  explicit RunningOutOfThreads(int threads) {
    threads_left = threads;
    asked = 0;
    real_maker = replace_thread_maker(make_or_throw);
  }
  ~RunningOutOfThreads() { replace_thread_maker(real_maker); }
  RunningOutOfThreads(const RunningOutOfThreads&) = delete;
  RunningOutOfThreads& operator=(const RunningOutOfThreads&) = delete;

  // How many threads were asked for since it began.
  int threads_asked() const { return asked; }

  // The system's text for a thread it could not make.
  static std::string no_thread() { return std::system_error(EAGAIN, std::generic_category()).what(); }

 private:
  static void make_or_throw(std::function<void()>&& body) {
    ++asked;
    if (threads_left.fetch_sub(1) <= 0) throw std::system_error(EAGAIN, std::generic_category());
    real_maker(std::move(body));
  }
  static inline std::atomic<int> threads_left{0};
  static inline std::atomic<int> asked{0};
  static inline ThreadMaker real_maker = nullptr;
};

}  // namespace quorvel::test
