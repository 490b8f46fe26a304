// The thread that applies the newest position set_pointer stored.
#pragma once

#include <cstdint>

namespace quorvel {

// The worker's "last target taken" before it took any.
inline constexpr std::uint64_t NO_POINTER_TARGET = ~std::uint64_t{0};

// One turn of the worker: takes a pending target and, when it differs from
// `last`, moves there with `move` (fractions of the primary screen). Returns
// the new last target.
std::uint64_t take_pointer_target(std::uint64_t last, void (*move)(double x, double y));

// Body of the pointer thread: a turn every 1.5 ms while POINTER_WORKER_ACTIVE is
// set; with no target pending after a pause, it sleeps until one is stored or
// the worker is stopped.
void pointer_worker();
// The same with the move and the pause given.
void pointer_worker_loop(void (*move)(double x, double y), void (*pause)());

// Sets POINTER_WORKER_ACTIVE and starts a worker thread when it was clear.
void start_pointer_worker();
// Clears POINTER_WORKER_ACTIVE; a sleeping worker wakes and ends.
void stop_pointer_worker();
// Wakes a sleeping worker: a target is pending.
void wake_pointer_worker();

}  // namespace quorvel
