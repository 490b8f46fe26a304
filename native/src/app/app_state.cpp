#include "app/app_state.h"

namespace quorvel {

std::atomic<bool> POINTER_WORKER_ACTIVE{false};
std::atomic<bool> POINTER_PENDING{false};
std::atomic<std::uint64_t> POINTER_TARGET{0};

std::mutex& CLIPBOARD_LOCK() {
  static std::mutex m;
  return m;
}

std::mutex& INPUT_INJECTOR() {
  static std::mutex m;
  return m;
}

}  // namespace quorvel
