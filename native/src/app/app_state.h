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
#include "platform/platform.h"

namespace quorvel {

// Lock order: host_lock before capture->capture_window_title or
// capture->latest_frame, never while either is held. The capture thread never
// takes host_lock and holds only one cell lock at a time. session, identity
// and api_url are taken alone.
struct AppState {
  std::mutex host_lock;
  // The cells capture threads hold on to (capture/capture_cells.h).
  std::shared_ptr<CaptureCells> capture = std::make_shared<CaptureCells>();
  // The stop signal of the capture thread started last; replaced with each new
  // thread so an old one that has not yet seen a stop never runs beside it.
  // Read and written under host_lock.
  std::shared_ptr<std::atomic<bool>> capture_stop = std::make_shared<std::atomic<bool>>(false);

  Guarded<std::string> api_url;
  Guarded<SessionInfo> session;
  Guarded<DeviceIdentity> identity;

  AppState(std::string api, SessionInfo s, DeviceIdentity id)
      : api_url(std::move(api)), session(std::move(s)), identity(std::move(id)) {}
};

// Process-wide hand-over between the pointer commands and the pointer worker.
extern std::atomic<bool> POINTER_WORKER_ACTIVE;
extern std::atomic<bool> POINTER_PENDING;
// X << 16 | Y, each 0..65535.
extern std::atomic<std::uint64_t> POINTER_TARGET;
// The screen area that positions address while a window is captured (packed
// by input::pack_area); 0 while the monitor is. Written from every capture
// turn's report (app/commands/host.cpp).
extern std::atomic<std::uint64_t> POINTER_AREA;

// Held around every clipboard read and write; created on first use.
std::mutex& CLIPBOARD_LOCK();
// The keyboard injector behind its lock, held around every key injection.
// Built by the first call and never destroyed.
Guarded<std::unique_ptr<platform::KeyboardInjector>>& INPUT_INJECTOR();

}  // namespace quorvel
