// The input state of the host: the pointer cells the commands share with the
// pointer worker, the keyboard injector and what a viewer holds down. The
// program's AppState holds one set; a pointer worker holds on to it too.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/guarded.h"
#include "platform/platform.h"

namespace quorvel::input {

// The most keys held down at once: a real keyboard holds a handful.
inline constexpr std::size_t HELD_KEYS_MAX = 32;

struct KeyboardCell {
  // Built by the first key action.
  std::unique_ptr<platform::KeyboardInjector> injector;
  // Keys pressed and not released since, oldest first, each once; at most
  // HELD_KEYS_MAX (inject_key lets go of the oldest to make room).
  std::vector<platform::InjectKey> held_keys;
};

struct InputCells {
  // The hand-over between the pointer commands and the pointer worker.
  std::atomic<bool> POINTER_WORKER_ACTIVE{false};
  std::atomic<bool> POINTER_PENDING{false};
  // X << 16 | Y, each 0..65535.
  std::atomic<std::uint64_t> POINTER_TARGET{0};
  // Held by the worker through each turn (the flag's test, the take and the
  // move), so a stop can wait for a move under way.
  std::mutex pointer_turn;
  // Bumped by every stored target and by a stop: an idle worker waits for it
  // to change instead of waking every pause with nothing to do. A condition
  // variable, not an atomic wait: the latter (libstdc++ 12 without futexes,
  // as on Windows) can miss a bump and leave the worker asleep.
  std::mutex pointer_wake_mutex;
  std::condition_variable pointer_wake_changed;
  std::uint32_t pointer_wake = 0;  // under pointer_wake_mutex
  // The buttons held down now, a bit per platform::MouseButton.
  std::atomic<std::uint32_t> held_buttons{0};
  // Held around every key injection.
  Guarded<KeyboardCell> INPUT_INJECTOR;
};

}  // namespace quorvel::input
