#include "platform/linux/x11_windows.h"

#include <X11/Xatom.h>

#include <algorithm>

#include "common/json_util.h"
#include "common/utf8.h"
#include "platform/linux/x11_error_trap.h"

namespace quorvel::platform {
namespace {

std::vector<Window> window_property(Display* display, Window window, const char* name) {
  std::vector<Window> ids;
  const Atom atom = XInternAtom(display, name, True);
  if (atom == None) return ids;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, atom, 0, 1 << 16, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      type == XA_WINDOW && format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);  // format 32 comes as long
    ids.assign(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return ids;
}

std::optional<std::string> text_property(Display* display, Window window, Atom atom, Atom wanted_type,
                                         Atom* got_type) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> text;
  if (XGetWindowProperty(display, window, atom, 0, 1 << 14, False, wanted_type, &type, &format, &count, &after,
                         &data) == Success &&
      type != None && format == 8) {
    text.emplace(reinterpret_cast<const char*>(data), count);
    *got_type = type;
  }
  if (data != nullptr) XFree(data);
  return text;
}

// _NET_WM_NAME, else WM_NAME; absent when the window has neither or the
// title is not valid text.
std::optional<std::string> window_title(Display* display, Window window) {
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  auto title = text_property(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, &type);
  if (!title) {
    title = text_property(display, window, XA_WM_NAME, AnyPropertyType, &type);
    if (title && type == XA_STRING) title = latin1_to_utf8(*title);
  }
  if (!title || !is_valid_utf8(*title)) return std::nullopt;
  return title;
}

}  // namespace

Result<std::vector<WindowInfo>> list_titled_windows(Display* display) {
  const Window root = DefaultRootWindow(display);
  std::vector<WindowInfo> list;
  std::vector<Window> ids = window_property(display, root, "_NET_CLIENT_LIST_STACKING");
  bool from_wm = !ids.empty();
  if (from_wm) {
    std::reverse(ids.begin(), ids.end());  // bottom to top -> topmost first
  } else {
    ids = window_property(display, root, "_NET_CLIENT_LIST");
    from_wm = !ids.empty();
  }
  if (!from_wm) {
    Window root_back = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root_back, &parent, &children, &count)) return err("cannot list windows");
    for (unsigned int i = count; i > 0; --i) ids.push_back(children[i - 1]);
    if (children != nullptr) XFree(children);
  }
  X11ErrorTrap trap(display);  // windows may vanish while we look
  for (Window id : ids) {
    if (!from_wm) {
      XWindowAttributes attrs;
      if (!XGetWindowAttributes(display, id, &attrs) || attrs.map_state != IsViewable) continue;
    }
    auto title = window_title(display, id);
    if (title) list.push_back({id, std::move(*title)});
  }
  return list;
}

Result<ScreenArea> window_area(Display* display, Window window, XWindowAttributes* attrs) {
  X11ErrorTrap trap(display);
  XWindowAttributes own;
  XWindowAttributes& a = attrs != nullptr ? *attrs : own;
  int x = 0, y = 0;
  Window child = 0;
  const bool found = XGetWindowAttributes(display, window, &a) &&
                     XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  if (!found || trap.failed()) return err("window is gone");
  if (a.map_state != IsViewable) return err("window is not viewable");
  return ScreenArea{x, y, a.width, a.height};
}

std::vector<Window> window_and_ancestors(Display* display, Window window) {
  const Window root = DefaultRootWindow(display);
  std::vector<Window> chain;
  X11ErrorTrap trap(display);
  while (window != 0 && window != root && chain.size() < 64) {
    chain.push_back(window);
    Window root_back = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root_back, &parent, &children, &count)) break;
    if (children != nullptr) XFree(children);
    window = parent;
  }
  return chain;
}

}  // namespace quorvel::platform
