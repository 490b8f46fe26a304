// Commands whose bodies have not landed yet. Each answers "<name> is not built
// yet" from not_built.cpp; whoever builds one moves its declaration to the
// group's header and deletes its stub here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "common/json_util.h"
#include "common/result.h"
#include "shell/shell.h"

namespace quorvel::commands {

// Host control and capture.
Result<Json> start_host(AppState& state, shell::AppHandle& app);
Result<Json> stop_host(AppState& state, shell::AppHandle& app);
Result<Json> set_capture_jpeg_only(bool enabled, AppState& state);
Result<Json> set_capture_quality(const std::string& level, AppState& state);
Result<Json> take_host_frame(AppState& state);
Result<Json> request_host_keyframe(AppState& state);
Result<Json> get_screen_size();
Result<Json> set_host_cursor_hidden(bool hidden);
Result<Json> is_headless_host();

// Cursor shape and remote restart.
Result<Json> get_cursor_shape();
Result<Json> restart_host_pc();

// Restricted-site window.
Result<Json> open_restricted_site(std::optional<std::vector<std::string>> allowed_sites,
                                  std::optional<std::string> allowed_site, AppState& state, shell::AppHandle& app);
Result<Json> clear_restricted_site(AppState& state, shell::AppHandle& app);

// Clipboard text.
Result<Json> get_clipboard_text();
Result<Json> set_clipboard_text(const std::string& text);

// Updates (run as tasks, off the shell thread).
Result<Json> check_update_available(AppState& state, shell::AppHandle& app);
Result<Json> check_and_install_update(AppState& state, shell::AppHandle& app);

// Remote input. The `event` argument as the input reader gives it: until that
// reader lands, the JSON value itself.
using InputEventArg = Json;
Result<InputEventArg> read_input_event(const Json& value);
Result<Json> inject_input(const InputEventArg& event);
Result<Json> set_pointer(double x, double y);

}  // namespace quorvel::commands
