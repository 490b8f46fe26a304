// Screen and window capture on X11: monitors from RandR, a window's own
// pixels from its Composite copy, pixels read with MIT-SHM when the server
// offers it and plain GetImage otherwise.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>

#include "common/json_util.h"
#include "platform/linux/os_error.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/linux/x11_windows.h"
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
    int event_base = 0, error_base = 0, cmajor = 0, cminor = 2;
    // Named window pixmaps need Composite 0.2.
    has_composite_ = XCompositeQueryExtension(display_, &event_base, &error_base) &&
                     XCompositeQueryVersion(display_, &cmajor, &cminor) && (cmajor > 0 || cminor >= 2);
    // The server hands every client ids under the same mask: the bits outside
    // it tell which client made a window.
    xcb_connection_t* probe = xcb_connect(DisplayString(display_), nullptr);
    if (xcb_connection_has_error(probe) == 0) client_bits_ = ~static_cast<Window>(xcb_get_setup(probe)->resource_id_mask);
    xcb_disconnect(probe);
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

  WindowState window_state(std::uint64_t id) override {
    return platform::window_state(display_, static_cast<Window>(id));
  }

  // The window's own pixels, from the off-screen copy the Composite extension
  // keeps of it: what lies over the window never shows, except its own
  // popups (popups_over).
  Result<void> capture_window(std::uint64_t id, RgbaImage& out) override {
    if (!has_composite_) return err("the X server has no Composite extension");
    const Window window = static_cast<Window>(id);
    XWindowAttributes attrs;
    auto area = window_area(display_, window, &attrs);
    if (!area) return err(area.error());
    if (window != redirected_) {
      if (auto r = redirect(window); !r) return r;
    } else if (copy_renewed()) {
      blank_until_repainted(window, attrs);
    }
    X11ErrorTrap trap(display_);
    const Pixmap pixmap = XCompositeNameWindowPixmap(display_, window);
    if (trap.failed()) return err(trap.message());
    out.left = area.value().left;
    out.top = area.value().top;
    auto copied = copy(pixmap, 0, 0, attrs.width, attrs.height, attrs.visual, out, 0, 0, attrs.width, attrs.height);
    XFreePixmap(display_, pixmap);
    if (!copied) return copied;
    paint_popups(window, out);
    return {};
  }

 private:
  struct Popup {
    Window id = 0;
    int width = 0;
    int height = 0;
  };

  // The windows that belong on top of `window` in its picture: popups it
  // opened (a page's list or date picker, a tooltip), which lie over it in
  // windows of their own. Only windows of the same client (this program) that
  // name `window` as the window they serve (WM_TRANSIENT_FOR) and are shown
  // count; another program's window never does, whatever it claims. Lowest first.
  std::vector<XWindowAttributes> popups_over(Window window) {
    std::vector<XWindowAttributes> found;
    Window root_back = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (client_bits_ == 0 || !XQueryTree(display_, root_, &root_back, &parent, &children, &count)) return found;
    for (unsigned int i = 0; i < count; ++i) {
      const Window child = children[i];
      if (child == window || (child & client_bits_) != (window & client_bits_)) continue;
      X11ErrorTrap trap(display_);  // it may go meanwhile
      Window serves = 0;
      XWindowAttributes attrs;
      const bool popup = XGetTransientForHint(display_, child, &serves) && serves == window &&
                         XGetWindowAttributes(display_, child, &attrs) && attrs.override_redirect &&
                         attrs.map_state == IsViewable;
      if (!trap.failed() && popup) {
        attrs.root = child;  // keeps the id with its attributes
        found.push_back(attrs);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // Paints the window's popups over its picture, each from its own
  // off-screen copy, where they lie on it.
  void paint_popups(Window window, RgbaImage& out) {
    std::vector<Popup> kept;
    for (const XWindowAttributes& attrs : popups_over(window)) {
      const Window popup = attrs.root;
      auto was = std::find_if(popups_.begin(), popups_.end(), [&](const Popup& p) { return p.id == popup; });
      X11ErrorTrap trap(display_);
      if (was == popups_.end()) XCompositeRedirectWindow(display_, popup, CompositeRedirectAutomatic);
      if (was == popups_.end() || was->width != attrs.width || was->height != attrs.height) {
        // A new copy holds what the screen showed there until the popup has drawn itself.
        blank_until_repainted(popup, attrs, false);
      }
      kept.push_back({popup, attrs.width, attrs.height});
      const int left = std::max(attrs.x, out.left), top = std::max(attrs.y, out.top);
      const int right = std::min(attrs.x + attrs.width, out.left + static_cast<int>(out.width));
      const int bottom = std::min(attrs.y + attrs.height, out.top + static_cast<int>(out.height));
      if (right <= left || bottom <= top) continue;
      const Pixmap pixmap = XCompositeNameWindowPixmap(display_, popup);
      if (trap.failed()) continue;
      (void)read_into(pixmap, left - attrs.x, top - attrs.y, right - left, bottom - top, attrs.visual, out,
                      left - out.left, top - out.top);
      XFreePixmap(display_, pixmap);
      (void)trap.failed();
    }
    for (const Popup& gone : popups_) {
      if (std::none_of(kept.begin(), kept.end(), [&](const Popup& p) { return p.id == gone.id; })) {
        X11ErrorTrap trap(display_);
        XCompositeUnredirectWindow(display_, gone.id, CompositeRedirectAutomatic);
        (void)trap.failed();
      }
    }
    popups_ = std::move(kept);
  }

  // Has the server keep an off-screen copy of `window` (and stop keeping the
  // last one's).
  Result<void> redirect(Window window) {
    if (redirected_ != 0) {
      X11ErrorTrap gone(display_);  // the old window may have gone
      XSelectInput(display_, redirected_, NoEventMask);
      XCompositeUnredirectWindow(display_, redirected_, CompositeRedirectAutomatic);
      (void)gone.failed();
      redirected_ = 0;
    }
    X11ErrorTrap trap(display_);
    XSelectInput(display_, window, StructureNotifyMask);
    XCompositeRedirectWindow(display_, window, CompositeRedirectAutomatic);
    if (trap.failed()) return err(trap.message());
    redirected_ = window;
    XWindowAttributes attrs;
    if (XGetWindowAttributes(display_, window, &attrs)) blank_until_repainted(window, attrs);
    return {};
  }

  // The server starts a new copy when the window is shown again or resized,
  // filled from what the screen showed there: true when that happened since
  // the last turn.
  bool copy_renewed() {
    bool renewed = false;
    XEvent e;
    while (XCheckWindowEvent(display_, redirected_, StructureNotifyMask, &e)) {
      if (e.type == MapNotify) renewed = true;
      if (e.type == ConfigureNotify && (e.xconfigure.width != last_width_ || e.xconfigure.height != last_height_)) {
        renewed = true;
        last_width_ = e.xconfigure.width;
        last_height_ = e.xconfigure.height;
      }
    }
    return renewed;
  }

  // A new copy starts with the screen's pixels under the window, which may be
  // another window's: paint it black and have the window and everything in
  // it draw themselves again.
  void blank_until_repainted(Window window, const XWindowAttributes& attrs, bool watched = true) {
    if (watched) {
      last_width_ = attrs.width;
      last_height_ = attrs.height;
    }
    X11ErrorTrap trap(display_);
    const Pixmap pixmap = XCompositeNameWindowPixmap(display_, window);
    if (trap.failed()) return;
    GC gc = XCreateGC(display_, pixmap, 0, nullptr);
    XSetForeground(display_, gc, 0);
    XFillRectangle(display_, pixmap, gc, 0, 0, static_cast<unsigned>(attrs.width),
                   static_cast<unsigned>(attrs.height));
    XFreeGC(display_, gc);
    XFreePixmap(display_, pixmap);
    expose_all(window, 0);
    (void)trap.failed();
  }

  void expose_all(Window window, int depth) {
    XClearArea(display_, window, 0, 0, 0, 0, True);
    Window root_back = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (depth > 32 || !XQueryTree(display_, window, &root_back, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) expose_all(children[i], depth + 1);
    if (children != nullptr) XFree(children);
  }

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
    out.left = x;
    out.top = y;
    return copy(root_, left, top, right - left, bottom - top, DefaultVisual(display_, screen_), out, left - x, top - y,
                w, h);
  }

  // Copies cw x ch pixels at sx, sy of `source` into a w x h picture at ox, oy;
  // the rest of the picture is black.
  Result<void> copy(Drawable source, int sx, int sy, int cw, int ch, Visual* visual, RgbaImage& out, int ox, int oy,
                    int w, int h) {
    out.resize(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    if (cw != w || ch != h) std::fill(out.pixels.begin(), out.pixels.end(), 0);
    return read_into(source, sx, sy, cw, ch, visual, out, ox, oy);
  }

  // Copies cw x ch pixels at sx, sy of `source` over the picture at ox, oy.
  Result<void> read_into(Drawable source, int sx, int sy, int cw, int ch, Visual* visual, RgbaImage& out, int ox,
                         int oy) {
    XImage* image = nullptr;
    bool owned = false;
    // Shared memory for the screen only: read from a window's pixmap it came back black.
    if (use_shm_ && source == root_ && prepare_shm(cw, ch)) {
      X11ErrorTrap trap(display_);
      if (XShmGetImage(display_, source, shm_image_, sx, sy, AllPlanes) && !trap.failed()) image = shm_image_;
    }
    if (image == nullptr) {
      X11ErrorTrap trap(display_);
      image = XGetImage(display_, source, sx, sy, static_cast<unsigned>(cw), static_cast<unsigned>(ch), AllPlanes,
                        ZPixmap);
      if (image == nullptr || trap.failed()) {
        if (image != nullptr) XDestroyImage(image);
        return err(trap.message().empty() ? "GetImage failed" : trap.message());
      }
      owned = true;
      // A pixmap's image carries no colour masks: they are its window's visual's.
      if (image->red_mask == 0 && visual != nullptr) {
        image->red_mask = visual->red_mask;
        image->green_mask = visual->green_mask;
        image->blue_mask = visual->blue_mask;
      }
    }
    const PixelConverter convert(image);
    for (int row = 0; row < ch; ++row) {
      convert.row(image, row, cw, out.row(static_cast<std::uint32_t>(row + oy)) + ox * 4);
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

  Display* display_;
  Window root_;
  int screen_;
  bool has_composite_ = false;
  // The bits of a window id that name the client that made it; 0 when unknown.
  Window client_bits_ = 0;
  // The window whose off-screen copy the server keeps for us, and its size.
  Window redirected_ = 0;
  // Its popups whose copies the server keeps for us, as last seen.
  std::vector<Popup> popups_;
  int last_width_ = 0;
  int last_height_ = 0;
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
