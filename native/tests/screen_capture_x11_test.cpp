// The X11 capturer against the real X server: a separate client draws known
// colour blocks, and the capturer must return those pixels.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <thread>

#include "capture/capture_loop.h"
#include "common/text.h"
#include "platform/platform.h"
// Last: Xlib's macros (None, Status, ...) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorvel {
namespace {

struct Block {
  int x, y, w, h;
  std::uint8_t r, g, b;
};

const Block kBlocks[] = {{0, 0, 80, 60, 230, 20, 30}, {80, 0, 80, 60, 10, 200, 40}, {0, 60, 160, 60, 20, 40, 220}};

// A top-level window of its own X connection, filled by the server with the
// background colours of its child windows. An unmanaged one sits in the
// bottom-right corner, out of the way of managed windows of other tests.
class ColourWindow {
 public:
  explicit ColourWindow(const std::string& title, bool managed = true) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    const Window root = DefaultRootWindow(display_);
    const int screen = DefaultScreen(display_);
    const int x = managed ? 100 : DisplayWidth(display_, screen) - 170;
    const int y = managed ? 100 : DisplayHeight(display_, screen) - 130;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = managed ? False : True;
    attrs.background_pixel = 0x808080;
    window_ = XCreateWindow(display_, root, x, y, 160, 120, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attrs);
    for (const Block& b : kBlocks) {
      const unsigned long pixel = (static_cast<unsigned long>(b.r) << 16) | (b.g << 8) | b.b;
      Window child = XCreateSimpleWindow(display_, window_, b.x, b.y, b.w, b.h, 0, 0, pixel);
      XMapWindow(display_, child);
    }
    XStoreName(display_, window_, "plain name");
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XSelectInput(display_, window_, StructureNotifyMask | ExposureMask);
    XMapWindow(display_, window_);
    XEvent e;
    do {
      XNextEvent(display_, &e);
    } while (e.type != MapNotify);
    XSync(display_, False);
  }
  ~ColourWindow() {
    if (display_ == nullptr) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  void raise() const {
    XRaiseWindow(display_, window_);
    XSync(display_, False);
  }
  // Minimised, as the host user's window manager does it; shown again.
  void iconify() const {
    XIconifyWindow(display_, window_, DefaultScreen(display_));
    XSync(display_, False);
  }
  void show() const {
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  std::uint64_t id() const { return window_; }
  // Where the window's content lies on the screen now.
  std::pair<int, int> origin() const {
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y};
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

bool blocks_at(const RgbaImage& p, int ox, int oy) {
  for (const Block& b : kBlocks) {
    for (auto [dx, dy] : {std::pair{1, 1}, std::pair{b.w - 2, b.h - 2}, std::pair{b.w / 2, b.h / 2}}) {
      const int x = ox + b.x + dx, y = oy + b.y + dy;
      if (x < 0 || y < 0 || x >= static_cast<int>(p.width) || y >= static_cast<int>(p.height)) return false;
      const std::uint8_t* px = p.row(static_cast<std::uint32_t>(y)) + x * 4;
      if (px[0] != b.r || px[1] != b.g || px[2] != b.b || px[3] != 255) return false;
    }
  }
  return true;
}

// The window manager places and decorates a new window shortly after it is
// mapped: try again until the picture settles.
template <typename Check>
bool eventually(Check check) {
  for (int i = 0; i < 100; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class X11CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::make_screen_capturer();
    ASSERT_TRUE(made.ok()) << made.error();
    capturer = std::move(made).value();
  }
  std::unique_ptr<platform::ScreenCapturer> capturer;
};

TEST_F(X11CaptureTest, MonitorsCoverTheScreen) {
  auto monitors = capturer->monitors();
  ASSERT_TRUE(monitors.ok());
  ASSERT_FALSE(monitors.value().empty());
  const auto& m = monitors.value().front();
  const platform::ScreenSize screen = platform::primary_screen_size();
  EXPECT_EQ(m.x, 0);
  EXPECT_EQ(m.y, 0);
  EXPECT_EQ(m.width, screen.width);
  EXPECT_EQ(m.height, screen.height);
}

TEST_F(X11CaptureTest, MonitorFrameHoldsTheDrawnBlocks) {
  ColourWindow window("Colour blocks", false);
  ASSERT_TRUE(window.ok());
  RgbaImage picture;
  bool seen = eventually([&] {
    window.raise();
    if (!capture_monitor_frame(*capturer, picture).ok()) return false;
    auto [x, y] = window.origin();
    return blocks_at(picture, x, y);
  });
  EXPECT_TRUE(seen);
  const platform::ScreenSize screen = platform::primary_screen_size();
  EXPECT_EQ(picture.width, static_cast<std::uint32_t>(screen.width));
  EXPECT_EQ(picture.height, static_cast<std::uint32_t>(screen.height));
}

// A plain window of its own connection: with a colour, the server paints it;
// without (`colour` absent) its content is whatever it draws itself, red,
// once it handles its Expose events. An unmanaged one lies at x, y.
class PlainWindow {
 public:
  PlainWindow(const std::string& title, int x, int y, int w, int h, std::optional<unsigned long> colour,
              bool managed) {
    d_ = XOpenDisplay(nullptr);
    if (d_ == nullptr) return;
    XSetWindowAttributes a{};
    a.override_redirect = managed ? False : True;
    a.background_pixel = colour.value_or(0);
    a.background_pixmap = None;
    a.event_mask = ExposureMask | StructureNotifyMask;
    w_ = XCreateWindow(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                       CopyFromParent, InputOutput, CopyFromParent,
                       CWOverrideRedirect | CWEventMask | (colour ? CWBackPixel : CWBackPixmap), &a);
    XStoreName(d_, w_, title.c_str());
    XMapRaised(d_, w_);
    XEvent e;
    do XWindowEvent(d_, w_, StructureNotifyMask, &e);
    while (e.type != MapNotify);
    if (!colour) paint();
    XSync(d_, False);
  }
  PlainWindow(const PlainWindow&) = delete;
  PlainWindow& operator=(const PlainWindow&) = delete;
  ~PlainWindow() {
    if (d_ == nullptr) return;
    XDestroyWindow(d_, w_);
    XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  std::uint64_t id() const { return w_; }
  // Where the window's content lies on the screen now.
  std::pair<int, int> origin() const {
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d_, w_, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    return {x, y};
  }
  // A popup of this window's own program (a list it opened): a window of the
  // same connection, unmanaged, serving this window, painted by the server.
  Window popup(int x, int y, int w, int h, unsigned long colour) const {
    return serving(d_, w_, x, y, w, h, colour);
  }
  // An unmanaged window of `display` at x, y that says it serves `window`.
  static Window serving(Display* display, Window window, int x, int y, int w, int h, unsigned long colour) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = colour;
    const Window p = XCreateWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(w),
                                   static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWBackPixel, &a);
    XSetTransientForHint(display, p, window);
    XMapRaised(display, p);
    XSync(display, False);
    return p;
  }
  void unmap(Window p) const {
    XUnmapWindow(d_, p);
    XSync(d_, False);
  }
  // Handles the Expose events that came, as a program drawing itself does.
  void handle_exposures() {
    XSync(d_, False);
    XEvent e;
    bool exposed = false;
    while (XCheckWindowEvent(d_, w_, ExposureMask, &e)) exposed = true;
    if (exposed) paint();
  }

 private:
  void paint() {
    GC gc = XCreateGC(d_, w_, 0, nullptr);
    XSetForeground(d_, gc, 0xFF0000);
    XFillRectangle(d_, w_, gc, 0, 0, 4096, 4096);
    XFreeGC(d_, gc);
    XSync(d_, False);
  }
  Display* d_ = nullptr;
  Window w_ = 0;
};

std::array<std::uint8_t, 3> pixel_at(const RgbaImage& p, int x, int y) {
  const std::uint8_t* px = p.row(static_cast<std::uint32_t>(y)) + x * 4;
  return {px[0], px[1], px[2]};
}

TEST_F(X11CaptureTest, SiteWindowIsCapturedByItsIdWithoutItsFrameAndOnlyWhileShown) {
  std::optional<ColourWindow> site;
  site.emplace("Quorvel Site \u2014 a.example");
  ASSERT_TRUE(site->ok());
  const std::uint64_t id = site->id();
  // Another program's window, titled alike and lying above it.
  PlainWindow impostor("Quorvel Site: my bank - Mail", 100, 100, 300, 200, 0x0000FF, true);
  ASSERT_TRUE(impostor.ok());
  RgbaImage picture;
  bool seen = eventually([&] { return capture_window_frame(*capturer, id, picture).ok() && blocks_at(picture, 0, 0); });
  EXPECT_TRUE(seen);
  EXPECT_EQ(picture.width, 160u);
  EXPECT_EQ(picture.height, 120u);

  const std::string name = window_id_text(id);
  std::string error;
  auto fails_with = [&](const std::string& text) {
    return eventually([&] {
      auto r = capture_window_frame(*capturer, id, picture);
      error = r.ok() ? "captured" : r.error();
      return error == text;
    });
  };
  // Minimised by the host user.
  site->iconify();
  EXPECT_TRUE(fails_with("restricted window not viewable (" + name + ")")) << error;
  site->show();
  EXPECT_TRUE(eventually([&] { return capture_window_frame(*capturer, id, picture).ok(); }));
  // Closed: the look-alike is never taken in its place.
  site.reset();
  EXPECT_TRUE(fails_with("restricted window not found (" + name + ")")) << error;
}

TEST_F(X11CaptureTest, WindowPictureHoldsTheWindowsOwnPixelsUnderAWindowLyingOverIt) {
  using Rgb = std::array<std::uint8_t, 3>;
  const Rgb red{255, 0, 0}, blue{0, 0, 255}, black{0, 0, 0};
  // The server paints the site window; another window covers its middle.
  // The window manager places it a moment after it is shown.
  auto covered = [](const PlainWindow& site) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto [x, y] = site.origin();
    return PlainWindow("Quorvel", x + 50, y + 25, 100, 50, 0x0000FF, false);
  };
  {
    PlainWindow site("Quorvel Site - painted", 20, 20, 200, 100, 0xFF0000, true);
    ASSERT_TRUE(site.ok());
    PlainWindow cover = covered(site);
    ASSERT_TRUE(cover.ok());
    RgbaImage picture;
    ASSERT_TRUE(capture_window_frame(*capturer, site.id(), picture).ok());
    ASSERT_EQ(picture.width, 200u);
    EXPECT_EQ(pixel_at(picture, 100, 50), red);
    EXPECT_EQ(pixel_at(picture, 5, 5), red);
  }
  // A site window that draws itself: until it has drawn again, the covered
  // part is black, never the window lying over it.
  PlainWindow site("Quorvel Site - self-drawn", 20, 20, 200, 100, std::nullopt, true);
  ASSERT_TRUE(site.ok());
  PlainWindow cover = covered(site);
  site.handle_exposures();  // drawn after the window manager framed it
  ASSERT_TRUE(cover.ok());
  auto fresh = platform::make_screen_capturer();
  ASSERT_TRUE(fresh.ok());
  RgbaImage picture;
  ASSERT_TRUE(capture_window_frame(*fresh.value(), site.id(), picture).ok());
  EXPECT_NE(pixel_at(picture, 100, 50), blue);
  EXPECT_TRUE(pixel_at(picture, 100, 50) == black || pixel_at(picture, 100, 50) == red);
  site.handle_exposures();
  bool drawn = eventually([&] {
    return capture_window_frame(*fresh.value(), site.id(), picture).ok() && pixel_at(picture, 100, 50) == red &&
           pixel_at(picture, 5, 5) == red;
  });
  EXPECT_TRUE(drawn);
}

// A site's list or picker lies over its window in a window of its own: the
// picture shows it where it lies, while another program's window that claims
// to serve the site window never shows.
TEST_F(X11CaptureTest, WindowPictureHoldsItsOwnPopupsButNoOtherProgramsWindow) {
  using Rgb = std::array<std::uint8_t, 3>;
  const Rgb red{255, 0, 0}, green{0, 255, 0};
  PlainWindow site("Quorvel Site - with a list", 20, 20, 200, 100, 0xFF0000, true);
  ASSERT_TRUE(site.ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // placed by the window manager
  auto [x, y] = site.origin();
  const Window list = site.popup(x + 20, y + 10, 60, 40, 0x00FF00);
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  PlainWindow::serving(other, static_cast<Window>(site.id()), x + 120, y + 10, 60, 40, 0x0000FF);
  RgbaImage picture;
  bool shown = eventually([&] {
    return capture_window_frame(*capturer, site.id(), picture).ok() && pixel_at(picture, 50, 30) == green;
  });
  EXPECT_TRUE(shown);
  EXPECT_EQ(pixel_at(picture, 150, 30), red);
  EXPECT_EQ(pixel_at(picture, 5, 5), red);
  // Closed, the list is gone from the picture.
  site.unmap(list);
  bool gone = eventually([&] {
    return capture_window_frame(*capturer, site.id(), picture).ok() && pixel_at(picture, 50, 30) == red;
  });
  EXPECT_TRUE(gone);
  XCloseDisplay(other);
}

TEST_F(X11CaptureTest, AreaPartlyOffScreenIsPaddedBlack) {
  const platform::ScreenSize screen = platform::primary_screen_size();
  RgbaImage picture;
  ASSERT_TRUE(capturer->capture_rect(screen.width - 10, screen.height - 10, 20, 20, picture).ok());
  ASSERT_EQ(picture.width, 20u);
  const std::uint8_t* outside = picture.row(15) + 15 * 4;
  EXPECT_EQ(outside[0] | outside[1] | outside[2] | outside[3], 0);
  EXPECT_EQ(picture.row(5)[5 * 4 + 3], 255);  // on screen: opaque
  EXPECT_FALSE(capturer->capture_rect(screen.width + 5, 0, 20, 20, picture).ok());
}

}  // namespace
}  // namespace quorvel
