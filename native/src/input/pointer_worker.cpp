#include "input/pointer_worker.h"

#include <chrono>
#include <thread>

#include "app/app_state.h"
#include "input/mouse.h"

namespace quorvel {

std::uint64_t take_pointer_target(std::uint64_t last, void (*move)(double x, double y)) {
  // Taking the flag before reading the target pairs with the release store in
  // store_pointer_target: the target read is never older than the flag taken.
  if (!POINTER_PENDING.exchange(false, std::memory_order_acq_rel)) return last;
  std::uint64_t p = POINTER_TARGET.load(std::memory_order_acquire);
  if (p == last) return last;
  move(static_cast<double>(p >> 16 & 0xFFFF) / 65535.0, static_cast<double>(p & 0xFFFF) / 65535.0);
  return p;
}

void pointer_worker() {
  std::uint64_t last = NO_POINTER_TARGET;
  while (POINTER_WORKER_ACTIVE.load(std::memory_order_acquire)) {
    last = take_pointer_target(last, [](double x, double y) { (void)input::move_mouse_abs(x, y); });
    std::this_thread::sleep_for(std::chrono::microseconds(1500));
  }
}

void start_pointer_worker() {
  if (POINTER_WORKER_ACTIVE.exchange(true)) return;
  // Stopped by clearing the flag; never joined.
  std::thread(pointer_worker).detach();
}

}  // namespace quorvel
