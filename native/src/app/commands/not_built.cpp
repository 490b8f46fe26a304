// Placeholder bodies: one per command that has not landed yet.
#include "app/commands/not_built.h"

namespace quorvel::commands {
namespace {

// Builds the shared refusal, for example "restart_host_pc is not built yet" for
// not_built("restart_host_pc").
Error not_built(const char* name) { return err(std::string(name) + " is not built yet"); }

}  // namespace

// Each stub ignores its arguments and only returns the refusal, without touching state or the
// shell.
Result<Json> start_host(AppState&, shell::AppHandle&) { return not_built("start_host"); }
Result<Json> stop_host(AppState&, shell::AppHandle&) { return not_built("stop_host"); }
// Argument order here, value first and state last, matches the declarations in not_built.h.
Result<Json> set_capture_jpeg_only(bool, AppState&) { return not_built("set_capture_jpeg_only"); }
Result<Json> set_capture_quality(const std::string&, AppState&) { return not_built("set_capture_quality"); }
Result<Json> take_host_frame(AppState&) { return not_built("take_host_frame"); }
Result<Json> request_host_keyframe(AppState&) { return not_built("request_host_keyframe"); }
Result<Json> get_screen_size() { return not_built("get_screen_size"); }
Result<Json> set_host_cursor_hidden(bool) { return not_built("set_host_cursor_hidden"); }
Result<Json> is_headless_host() { return not_built("is_headless_host"); }

Result<Json> get_cursor_shape() { return not_built("get_cursor_shape"); }
Result<Json> restart_host_pc() { return not_built("restart_host_pc"); }

// Both site arguments are ignored; the refusal is the same whatever lists were passed.
Result<Json> open_restricted_site(std::optional<std::vector<std::string>>, std::optional<std::string>, AppState&,
                                  shell::AppHandle&) {
  return not_built("open_restricted_site");
}
Result<Json> clear_restricted_site(AppState&, shell::AppHandle&) { return not_built("clear_restricted_site"); }

Result<Json> get_clipboard_text() { return not_built("get_clipboard_text"); }
Result<Json> set_clipboard_text(const std::string&) { return not_built("set_clipboard_text"); }

Result<Json> check_update_available(AppState&, shell::AppHandle&) { return not_built("check_update_available"); }
Result<Json> check_and_install_update(AppState&, shell::AppHandle&) { return not_built("check_and_install_update"); }

// InputEventArg is Json here, so reading the event passes the value through unchanged; only
// inject_input then refuses it.
Result<InputEventArg> read_input_event(const Json& value) { return value; }
Result<Json> inject_input(const InputEventArg&) { return not_built("inject_input"); }
Result<Json> set_pointer(double, double) { return not_built("set_pointer"); }

}  // namespace quorvel::commands
