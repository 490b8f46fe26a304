// Screen and window capture on X11: monitors from RandR, pixels with MIT-SHM
// when the server offers it and plain GetImage otherwise.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "common/json_util.h"
#include "platform/linux/os_error.h"
#include "platform/linux/x11_error_trap.h"
#include "common/utf8.h"
#include "platform/platform.h"

namespace quorvel::platform {
namespace {

std::string display_name() {
  const char* name = XDisplayName(nullptr);
  return name != nullptr ? name : "";
}

// Converts one row of server pixels to RGBA.
class PixelConverter {
 public:
  explicit PixelConverter(const XImage* image)
      : fast_(image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
              image->green_mask == 0xFF00 && image->blue_mask == 0xFF) {}

  void row(XImage* image, int y, int width, std::uint8_t* out) const {
    if (fast_) {
      const auto* in = reinterpret_cast<const std::uint8_t*>(image->data + static_cast<std::ptrdiff_t>(y) *
                                                                                   image->bytes_per_line);
      for (int x = 0; x < width; ++x) {  // B, G, R, X -> R, G, B, A
        out[x * 4] = in[x * 4 + 2];
        out[x * 4 + 1] = in[x * 4 + 1];
        out[x * 4 + 2] = in[x * 4];
        out[x * 4 + 3] = 255;
      }
      return;
    }
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      out[x * 4] = channel(p, image->red_mask);
      out[x * 4 + 1] = channel(p, image->green_mask);
      out[x * 4 + 2] = channel(p, image->blue_mask);
      out[x * 4 + 3] = 255;
    }
  }

 private:
  static std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
  }
  bool fast_;
};

class X11ScreenCapturer : public ScreenCapturer {
 public:
  explicit X11ScreenCapturer(Display* display)
      : display_(display), root_(DefaultRootWindow(display)), screen_(DefaultScreen(display)) {
    int major = 0, minor = 0;
    Bool pixmaps = False;
    use_shm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps) == True;
  }

  ~X11ScreenCapturer() override {
    release_shm();
    XCloseDisplay(display_);
  }

  Result<std::vector<MonitorInfo>> monitors() override {
    std::vector<MonitorInfo> list;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (XRRQueryExtension(display_, &event_base, &error_base) && XRRQueryVersion(display_, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
      int count = 0;
      XRRMonitorInfo* info = XRRGetMonitors(display_, root_, True, &count);
      for (int i = 0; i < count; ++i) {
        if (info[i].width > 0 && info[i].height > 0) {
          list.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
        }
      }
      if (info != nullptr) XRRFreeMonitors(info);
    }
    if (list.empty()) {  // no RandR monitors: the screen is the one monitor
      list.push_back({0, 0, DisplayWidth(display_, screen_), DisplayHeight(display_, screen_)});
    }
    return list;
  }

  Result<void> capture_rect(int x, int y, int w, int h, RgbaImage& out) override {
    if (w <= 0 || h <= 0) return err("empty area");
    return grab(x, y, w, h, out);
  }

  Result<std::vector<WindowInfo>> windows() override {
    std::vector<WindowInfo> list;
    std::vector<Window> ids = window_property(root_, "_NET_CLIENT_LIST_STACKING");
    bool from_wm = !ids.empty();
    if (from_wm) {
      std::reverse(ids.begin(), ids.end());  // bottom to top -> topmost first
    } else {
      ids = window_property(root_, "_NET_CLIENT_LIST");
      from_wm = !ids.empty();
    }
    if (!from_wm) {
      Window root_back = 0, parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display_, root_, &root_back, &parent, &children, &count)) return err("cannot list windows");
      for (unsigned int i = count; i > 0; --i) ids.push_back(children[i - 1]);
      if (children != nullptr) XFree(children);
    }
    X11ErrorTrap trap(display_);  // windows may vanish while we look
    for (Window id : ids) {
      if (!from_wm) {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(display_, id, &attrs) || attrs.map_state != IsViewable) continue;
      }
      auto title = window_title(id);
      if (title) list.push_back({id, std::move(*title)});
    }
    return list;
  }

  Result<void> capture_window(std::uint64_t id, RgbaImage& out) override {
    const Window window = static_cast<Window>(id);
    X11ErrorTrap trap(display_);
    XWindowAttributes attrs;
    int x = 0, y = 0;
    Window child = 0;
    const bool found = XGetWindowAttributes(display_, window, &attrs) &&
                       XTranslateCoordinates(display_, window, root_, 0, 0, &x, &y, &child);
    if (!found || trap.failed()) return err("window is gone");
    if (attrs.map_state != IsViewable) return err("window is not viewable");
    return grab(x, y, attrs.width, attrs.height, out);
  }

 private:
  // Copies the area from the screen; parts outside the screen stay black.
  Result<void> grab(int x, int y, int w, int h, RgbaImage& out) {
    Window root_back = 0;
    int rx = 0, ry = 0;
    unsigned int rw = 0, rh = 0, border = 0, depth = 0;
    if (!XGetGeometry(display_, root_, &root_back, &rx, &ry, &rw, &rh, &border, &depth)) {
      return err("cannot read the screen size");
    }
    const int left = std::max(x, 0), top = std::max(y, 0);
    const int right = std::min(x + w, static_cast<int>(rw)), bottom = std::min(y + h, static_cast<int>(rh));
    if (right <= left || bottom <= top) return err("area is off screen");
    const int cw = right - left, ch = bottom - top;

    out.resize(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    out.left = x;
    out.top = y;
    const bool clipped = cw != w || ch != h;
    if (clipped) std::fill(out.pixels.begin(), out.pixels.end(), 0);

    XImage* image = nullptr;
    bool owned = false;
    if (use_shm_ && prepare_shm(cw, ch)) {
      X11ErrorTrap trap(display_);
      if (XShmGetImage(display_, root_, shm_image_, left, top, AllPlanes) && !trap.failed()) image = shm_image_;
    }
    if (image == nullptr) {
      X11ErrorTrap trap(display_);
      image = XGetImage(display_, root_, left, top, static_cast<unsigned>(cw), static_cast<unsigned>(ch), AllPlanes,
                        ZPixmap);
      if (image == nullptr || trap.failed()) {
        if (image != nullptr) XDestroyImage(image);
        return err(trap.message().empty() ? "GetImage failed" : trap.message());
      }
      owned = true;
    }
    const PixelConverter convert(image);
    for (int row = 0; row < ch; ++row) {
      convert.row(image, row, cw, out.row(static_cast<std::uint32_t>(row + top - y)) + (left - x) * 4);
    }
    if (owned) XDestroyImage(image);
    return {};
  }

  bool prepare_shm(int w, int h) {
    if (shm_image_ != nullptr && shm_image_->width == w && shm_image_->height == h) return true;
    release_shm();
    Visual* visual = DefaultVisual(display_, screen_);
    const int depth = DefaultDepth(display_, screen_);
    shm_image_ = XShmCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm_, w, h);
    if (shm_image_ == nullptr) return disable_shm();
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(shm_image_->bytes_per_line) * h, IPC_CREAT | 0600);
    if (shm_.shmid < 0) return disable_shm();
    shm_.shmaddr = shm_image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
      shm_.shmaddr = shm_image_->data = nullptr;
      shmctl(shm_.shmid, IPC_RMID, nullptr);
      return disable_shm();
    }
    shm_.readOnly = False;
    X11ErrorTrap trap(display_);
    const bool attached = XShmAttach(display_, &shm_) && !trap.failed();
    // Marked for removal now: it goes away with the last detach, even if we crash.
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    if (!attached) {
      shmdt(shm_.shmaddr);
      shm_.shmaddr = shm_image_->data = nullptr;
      return disable_shm();
    }
    attached_ = true;
    return true;
  }

  // A server that cannot share memory with us (a remote one) gets plain GetImage from now on.
  bool disable_shm() {
    release_shm();
    use_shm_ = false;
    return false;
  }

  void release_shm() {
    if (attached_) {
      XShmDetach(display_, &shm_);
      XSync(display_, False);
      attached_ = false;
    }
    if (shm_.shmaddr != nullptr) {
      shmdt(shm_.shmaddr);
      shm_.shmaddr = nullptr;
    }
    if (shm_image_ != nullptr) {
      shm_image_->data = nullptr;
      XDestroyImage(shm_image_);
      shm_image_ = nullptr;
    }
  }

  std::vector<Window> window_property(Window window, const char* name) {
    std::vector<Window> ids;
    const Atom atom = XInternAtom(display_, name, True);
    if (atom == None) return ids;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, atom, 0, 1 << 16, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        type == XA_WINDOW && format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);  // format 32 comes as long
      ids.assign(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return ids;
  }

  std::optional<std::string> text_property(Window window, Atom atom, Atom wanted_type, Atom* got_type) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> text;
    if (XGetWindowProperty(display_, window, atom, 0, 1 << 14, False, wanted_type, &type, &format, &count, &after,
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
  std::optional<std::string> window_title(Window window) {
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type = None;
    auto title = text_property(window, XInternAtom(display_, "_NET_WM_NAME", False), utf8, &type);
    if (!title) {
      title = text_property(window, XA_WM_NAME, AnyPropertyType, &type);
      if (title && type == XA_STRING) title = latin1_to_utf8(*title);
    }
    if (!title || !is_valid_utf8(*title)) return std::nullopt;
    return title;
  }

  Display* display_;
  Window root_;
  int screen_;
  bool use_shm_ = false;
  bool attached_ = false;
  XShmSegmentInfo shm_{};
  XImage* shm_image_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<ScreenCapturer>> make_screen_capturer() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return err("cannot open X display \"" + display_name() + "\"");
  return std::unique_ptr<ScreenCapturer>(std::make_unique<X11ScreenCapturer>(display));
}

}  // namespace quorvel::platform
