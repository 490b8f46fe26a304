// What commands and the capture thread see of the web-view shell. The Qt
// implementation lives in shell/qt/; tests use a fake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/platform.h"

namespace quorvel::shell {

// The app's own origin: the page and its modules are served from here.
inline constexpr std::string_view APP_SCHEME = "quorvel";
inline constexpr std::string_view APP_HOST = "localhost";
inline constexpr std::string_view APP_ORIGIN = "quorvel://localhost";

struct WindowSettings {
  std::string label;
  std::string url;  // a path of the app's own assets; with `foreign`, a URL loaded as it is
  std::string title;
  double width = 800;  // inner size, logical pixels
  double height = 600;
  double min_width = 0;
  double min_height = 0;
  bool resizable = true;
  bool decorations = true;
  // Pages that neither the user nor the program chose: a profile of their own
  // (no clipboard, no storage of the program's page, no downloads), no page
  // bridge, nothing of the program's own origin.
  bool foreign = false;
};

// Consulted before every navigation of a window: true lets it go on.
using NavigationFilter = std::function<bool(const std::string& url)>;

// One input event of a remote viewer for a window's page. The shell hands it
// to the window's web view as the toolkit's own input: the desktop's input
// system never sees it, so no other program, shortcut, grab or key repeat of
// the desktop does either, and the host's own pointer stays where it is.
struct ViewInput {
  enum class Kind : std::uint8_t { move, press, release, wheel, key_down, key_up };
  Kind kind = Kind::move;
  // Fractions (0..1) of the window's content; without them a button or the
  // wheel acts where the last position was.
  bool has_position = false;
  double x = 0;
  double y = 0;
  platform::MouseButton button = platform::MouseButton::left;
  // Whole wheel steps: vertical ones positive away from the user, horizontal
  // ones to the right.
  std::int64_t wheel_vertical = 0;
  std::int64_t wheel_horizontal = 0;
  platform::InjectKey key = platform::NamedKey::Space;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Result<void> set_title(const std::string& title) = 0;
  // Once a close succeeds, the label is free for a new window.
  virtual Result<void> close() = 0;
  virtual Result<void> set_focus() = 0;
  // The system's id of the top-level window (the X11 window id, the HWND):
  // what capture and input know the window by.
  virtual Result<std::uint64_t> native_id() = 0;
  // Gives the window's page one input event, as if its window had the focus;
  // fails with the reason when it cannot.
  virtual Result<void> send_input(const ViewInput& input) = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Null when no window has that label.
  virtual std::shared_ptr<Window> get_window(const std::string& label) = 0;
  virtual Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings, NavigationFilter filter) = 0;
  // Sends an event to every page. `payload_json` is one JSON value as text.
  // Safe to call from any thread.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;
};

}  // namespace quorvel::shell
