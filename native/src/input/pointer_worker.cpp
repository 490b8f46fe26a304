#include "input/pointer_worker.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/detached_thread.h"
#include "input/mouse.h"

namespace quorvel::input {

std::uint64_t take_pointer_target(InputCells& cells, std::uint64_t last, const PointerMove& move) {
  // Taking the flag before reading the target pairs with the release store in
  // store_pointer_target: the target read is never older than the flag taken.
  if (!cells.POINTER_PENDING.exchange(false, std::memory_order_acq_rel)) return last;
  std::uint64_t p = cells.POINTER_TARGET.load(std::memory_order_acquire);
  if (p == last) return last;
  move(static_cast<double>(p >> 16 & 0xFFFF) / 65535.0, static_cast<double>(p & 0xFFFF) / 65535.0);
  return p;
}

namespace {

void pause_between_turns() { std::this_thread::sleep_for(std::chrono::microseconds(1500)); }

}  // namespace

void pointer_worker_loop(InputCells& cells, const PointerMove& move, void (*pause)()) {
  std::uint64_t last = NO_POINTER_TARGET;
  for (;;) {
    // Read before the flag: a stop that lands after the flag test bumps it
    // and so ends the wait below.
    std::uint32_t seen = 0;
    {
      std::lock_guard<std::mutex> wake(cells.pointer_wake_mutex);
      seen = cells.pointer_wake;
    }
    {
      std::lock_guard<std::mutex> turn(cells.pointer_turn);
      if (!cells.POINTER_WORKER_ACTIVE.load(std::memory_order_acquire)) return;
      last = take_pointer_target(cells, last, move);
    }
    pause();
    if (!cells.POINTER_PENDING.load(std::memory_order_acquire)) {
      std::unique_lock<std::mutex> wake(cells.pointer_wake_mutex);
      cells.pointer_wake_changed.wait(wake, [&] { return cells.pointer_wake != seen; });
    }
  }
}

void wake_pointer_worker(InputCells& cells) {
  {
    std::lock_guard<std::mutex> wake(cells.pointer_wake_mutex);
    ++cells.pointer_wake;
  }
  cells.pointer_wake_changed.notify_all();
}

void pointer_worker(InputCells& cells) {
  pointer_worker_loop(cells, [](double x, double y) { (void)move_mouse_abs(x, y); },
                      pause_between_turns);
}

void stop_pointer_worker(InputCells& cells) {
  cells.POINTER_WORKER_ACTIVE.store(false);
  wake_pointer_worker(cells);
  // A move under way lands before the caller goes on (releasing held buttons).
  std::lock_guard<std::mutex> turn(cells.pointer_turn);
}

Result<bool> start_pointer_worker(const std::shared_ptr<InputCells>& cells) {
  if (cells->POINTER_WORKER_ACTIVE.exchange(true)) return false;
  // Stopped by clearing the flag; never joined.
  if (auto started = start_detached_thread([cells] { pointer_worker(*cells); }); !started) {
    cells->POINTER_WORKER_ACTIVE.store(false);
    return err("could not start the pointer thread: " + started.error());
  }
  return true;
}

void drop_pointer_target(InputCells& cells) {
  cells.POINTER_PENDING.store(false, std::memory_order_release);
  std::lock_guard<std::mutex> turn(cells.pointer_turn);
}

void store_pointer_target(InputCells& cells, double x, double y) {
  cells.POINTER_TARGET.store(pack_position(x, y), std::memory_order_relaxed);
  cells.POINTER_PENDING.store(true, std::memory_order_release);
  wake_pointer_worker(cells);
}

}  // namespace quorvel::input
