#include "input/pointer_worker.h"

#include <atomic>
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

namespace {

// Bumped by every stored target and by a stop: an idle worker waits on it
// instead of waking every pause with nothing to do.
std::atomic<std::uint32_t> g_pointer_wake{0};

void pause_between_turns() { std::this_thread::sleep_for(std::chrono::microseconds(1500)); }

}  // namespace

void pointer_worker_loop(void (*move)(double x, double y), void (*pause)()) {
  std::uint64_t last = NO_POINTER_TARGET;
  for (;;) {
    // Read before the flag: a stop that lands after the flag test bumps it
    // and so ends the wait below.
    const std::uint32_t seen = g_pointer_wake.load(std::memory_order_acquire);
    if (!POINTER_WORKER_ACTIVE.load(std::memory_order_acquire)) return;
    last = take_pointer_target(last, move);
    pause();
    if (!POINTER_PENDING.load(std::memory_order_acquire)) g_pointer_wake.wait(seen, std::memory_order_acquire);
  }
}

void wake_pointer_worker() {
  g_pointer_wake.fetch_add(1, std::memory_order_acq_rel);
  g_pointer_wake.notify_all();
}

void pointer_worker() {
  pointer_worker_loop([](double x, double y) { (void)input::move_mouse_abs(x, y); }, pause_between_turns);
}

void stop_pointer_worker() {
  POINTER_WORKER_ACTIVE.store(false);
  wake_pointer_worker();
}

void start_pointer_worker() {
  if (POINTER_WORKER_ACTIVE.exchange(true)) return;
  // Stopped by clearing the flag; never joined.
  std::thread(pointer_worker).detach();
}

}  // namespace quorvel
