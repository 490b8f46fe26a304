#include "app/app_state.h"

namespace quorvel {

std::atomic<bool> POINTER_WORKER_ACTIVE{false};
std::atomic<bool> POINTER_PENDING{false};
std::atomic<std::uint64_t> POINTER_TARGET{0};
std::atomic<std::uint64_t> POINTER_AREA{0};

std::mutex& CLIPBOARD_LOCK() {
  static std::mutex m;
  return m;
}

Guarded<std::unique_ptr<platform::KeyboardInjector>>& INPUT_INJECTOR() {
  // Left alive at exit: a key event on another thread may still be using it.
  static auto* injector = new Guarded<std::unique_ptr<platform::KeyboardInjector>>(platform::new_input_injector());
  return *injector;
}

}  // namespace quorvel
