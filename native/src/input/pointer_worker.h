// The thread that applies the newest position set_pointer stored.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/result.h"
#include "input/input_cells.h"

namespace quorvel::input {

// The worker's "last target taken" before it took any.
inline constexpr std::uint64_t NO_POINTER_TARGET = ~std::uint64_t{0};

// A move to fractions x, y of the primary screen.
using PointerMove = std::function<void(double x, double y)>;

// One turn of the worker: takes a pending target and, when it differs from
// `last`, moves there with `move`. Returns the new last target.
std::uint64_t take_pointer_target(InputCells& cells, std::uint64_t last, const PointerMove& move);

// Body of the pointer thread: a turn every 1.5 ms while POINTER_WORKER_ACTIVE is
// set; with no target pending after a pause, it sleeps until one is stored or
// the worker is stopped.
void pointer_worker(InputCells& cells);
// The same with the move and the pause given.
void pointer_worker_loop(InputCells& cells, const PointerMove& move, void (*pause)());

// Sets POINTER_WORKER_ACTIVE and starts a worker thread, which holds on to
// the cells, when it was clear; true when it started one. When no thread can
// be made the flag is clear again and the error is "could not start the
// pointer thread: " and the system's text.
Result<bool> start_pointer_worker(const std::shared_ptr<InputCells>& cells);
// Clears POINTER_WORKER_ACTIVE; a sleeping worker wakes and ends. Returns
// once a move under way has landed: the worker moves nothing after it.
void stop_pointer_worker(InputCells& cells);
// Wakes a sleeping worker: a target is pending.
void wake_pointer_worker(InputCells& cells);

// Drops a position stored for the worker and returns once a move under way
// has landed: the worker moves nothing after it until a new one is stored.
void drop_pointer_target(InputCells& cells);

// Stores a position for the worker, target first, then the pending flag, and
// wakes it.
void store_pointer_target(InputCells& cells, double x, double y);

}  // namespace quorvel::input
