// The native state every command and the capture thread share.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/identity.h"
#include "app/session.h"
#include "capture/capture_cells.h"
#include "common/guarded.h"
#include "input/input_cells.h"
#include "shell/shell.h"

namespace quorvel {

// Lock order: host_lock before capture->capture_window or
// capture->latest_frame, never while either is held. The capture thread never
// takes host_lock and holds only one cell lock at a time. session, identity,
// api_url and input->INPUT_INJECTOR are taken alone.
struct AppState {
  std::mutex host_lock;
  // Set by stop_host_at_exit under host_lock: from then on no capture starts.
  bool host_exiting = false;
  // The cells capture threads hold on to (capture/capture_cells.h).
  std::shared_ptr<CaptureCells> capture = std::make_shared<CaptureCells>();
  // The stop signal of the capture thread started last; replaced with each new
  // thread so an old one that has not yet seen a stop never runs beside it.
  // Read and written under host_lock.
  std::shared_ptr<std::atomic<bool>> capture_stop = std::make_shared<std::atomic<bool>>(false);
  // The shell that capture threads announce to. Let go at exit, under its
  // lock, before the shell goes: a turn that outlives the exit's wait then
  // announces to nothing.
  std::shared_ptr<Guarded<shell::AppHandle*>> capture_shell = std::make_shared<Guarded<shell::AppHandle*>>(nullptr);
  // The pointer cells and the keyboard injector (input/input_cells.h); a
  // pointer worker holds on to them too.
  std::shared_ptr<input::InputCells> input = std::make_shared<input::InputCells>();

  Guarded<std::string> api_url;
  Guarded<SessionInfo> session;
  Guarded<DeviceIdentity> identity;

  AppState(std::string api, SessionInfo s, DeviceIdentity id)
      : api_url(std::move(api)), session(std::move(s)), identity(std::move(id)) {}
};

// Held around every clipboard read and write; created on first use.
std::mutex& CLIPBOARD_LOCK();

}  // namespace quorvel
