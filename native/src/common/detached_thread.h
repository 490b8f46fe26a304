// Plain detached threads that fail with a text instead of an exception when
// the system has none left to give.
#pragma once

#include <functional>

#include "common/result.h"

namespace quorvel {

// Starts `body` on a new detached thread; when none can be made, nothing runs
// and the error is the system's text.
Result<void> start_detached_thread(std::function<void()> body);

// How start_detached_thread makes a thread: runs `body` on a new detached
// thread, or throws std::system_error as std::thread does. Tests put in one
// that fails; the function answers the one it replaced.
using ThreadMaker = void (*)(std::function<void()>&& body);
ThreadMaker replace_thread_maker(ThreadMaker maker);

}  // namespace quorvel
