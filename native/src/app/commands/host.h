// Commands that start, stop and steer capture on the host, and the observer
// that hears the capture thread for them.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "capture/capture_observer.h"
#include "common/json_util.h"
#include "common/result.h"
#include "shell/shell.h"

namespace quorvel::commands {

// Hears the capture thread on the program's behalf: emits "host-frame-ready"
// with the frame's description and "capture-error" with the text as a JSON
// string through `app` (held in state.capture_shell until the exit lets it
// go).
std::shared_ptr<CaptureObserver> host_capture_observer(AppState& state, shell::AppHandle& app);

// Starts the pointer worker and the capture thread when they are not running;
// once stop_host_at_exit has begun, refuses with "capture failed: the program
// is quitting".
Result<Json> start_host(AppState& state, shell::AppHandle& app);
// Stops capture, resets the capture cells, stops the pointer worker and closes
// the site window. frame_seq keeps counting.
// Keys and buttons a viewer still holds down are released.
Result<Json> stop_host(AppState& state, shell::AppHandle& app);
// At exit, before the shell goes: refuses every later start_host, stops
// capture and the pointer worker, releases what a viewer holds down, lets go
// of the shell (no capture thread announces anything after this returns) and
// waits (`wait` at most) until the capture threads have ended.
void stop_host_at_exit(AppState& state, std::chrono::milliseconds wait = std::chrono::seconds(3));
Result<Json> set_capture_jpeg_only(AppState& state, bool enabled);
// Answers the level's name: "fast", "balanced" or "sharp".
Result<Json> set_capture_quality(AppState& state, const std::string& level);
// The answer as JSON text, "null" or the frame object with "data" as an array
// of numbers: written directly, so a frame never becomes a tree of JSON values.
Result<std::string> take_host_frame(AppState& state);
Result<Json> request_host_keyframe(AppState& state);
// [width, height] of the primary screen, each at least 1.
Result<Json> get_screen_size();
// The argument is read by the dispatcher and not used: the pointer stays visible.
Result<Json> set_host_cursor_hidden(bool hidden);
Result<Json> is_headless_host();

// The level a quality word selects: white space trimmed, ASCII lower-cased.
std::uint8_t capture_quality_from_word(const std::string& word);

}  // namespace quorvel::commands
