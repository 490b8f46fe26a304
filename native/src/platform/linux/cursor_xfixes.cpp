#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <mutex>

#include "platform/platform.h"

namespace quorvel::platform {
namespace {

// A private connection of our own, opened on first use and kept: the page asks
// many times a second.
struct CursorConnection {
  std::mutex mutex;
  Display* display = nullptr;

  bool ready() {
    if (display) return true;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    int event_base = 0, error_base = 0, major = 4, minor = 0;
    // Version 2 or later is needed for cursor names.
    if (!XFixesQueryExtension(d, &event_base, &error_base) || !XFixesQueryVersion(d, &major, &minor) ||
        major < 2) {
      XCloseDisplay(d);
      return false;
    }
    display = d;
    return true;
  }
};

}  // namespace

// The kind its cursor-theme name stands for; an image without a name is an
// application's own.
std::optional<CursorKind> current_cursor_kind() {
  static auto* connection = new CursorConnection();  // lives for the process
  std::lock_guard<std::mutex> g(connection->mutex);
  if (!connection->ready()) return std::nullopt;
  XFixesCursorImage* image = XFixesGetCursorImage(connection->display);
  if (!image) return std::nullopt;
  const CursorKind kind = cursor_kind_for_name(image->name ? image->name : "");
  XFree(image);
  return kind;
}

}  // namespace quorvel::platform
