// Monitors and windows through GDI: the desktop copied with BitBlt, windows
// printed with PrintWindow, both read back as 32-bit top-down rows.
#include <windows.h>

#include <memory>

#include "platform/platform.h"
#include "platform/windows/win_util.h"
#include "platform/windows/window_state_win.h"

namespace quorvel::platform {
namespace {

#ifndef PW_RENDERFULLCONTENT
// Defined here only when the included headers lack it.
#define PW_RENDERFULLCONTENT 0x00000002
#endif

// Memory DCs from CreateCompatibleDC are freed with DeleteDC; DCs from GetDC are released by
// WindowDc instead.
struct DcDeleter {
  void operator()(HDC dc) const { DeleteDC(dc); }
};
// Frees the compatible bitmap, which render has already deselected from the memory DC.
struct ObjectDeleter {
  void operator()(HGDIOBJ obj) const { DeleteObject(obj); }
};
using MemoryDc = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;
using Bitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, ObjectDeleter>;

// A window's (or the screen's, for nullptr) device context, released on scope exit.
class WindowDc {
 public:
  // GetDC(nullptr) gives the whole screen's DC; a null dc_ means failure, and callers check for it
  // through get().
  explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
  ~WindowDc() {
    if (dc_) ReleaseDC(window_, dc_);
  }
  // Not copyable, so ReleaseDC runs once for each GetDC.
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

// The bitmap's pixels as RGBA rows; the bitmap must not be selected into a DC.
Result<void> read_bitmap(HDC dc, HBITMAP bitmap, int w, int h, RgbaImage& out) {
  // resize comes first so that pixels has room for the w*h*4 bytes that read_bgra_rows writes.
  out.resize(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  if (!read_bgra_rows(dc, bitmap, w, h, out.pixels.data())) return err(win_error_text());
  // Each 4-byte pixel arrives as B, G, R, A: swapping bytes 0 and 2 gives R, G, B, and alpha is
  // set to 255 so every pixel is opaque, whatever GDI left in the fourth byte.
  for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
    std::swap(out.pixels[i], out.pixels[i + 2]);
    out.pixels[i + 3] = 255;
  }
  return {};
}

// Draws into a fresh w x h bitmap with `draw` and reads it back.
template <typename Draw>
Result<void> render(HDC like, int w, int h, RgbaImage& out, Draw draw) {
  // The memory DC and bitmap match the source DC's format; as locals, the bitmap is freed before
  // the DC.
  MemoryDc memory(CreateCompatibleDC(like));
  if (!memory) return err(win_error_text());
  Bitmap bitmap(CreateCompatibleBitmap(like, w, h));
  if (!bitmap) return err(win_error_text());
  HGDIOBJ old = SelectObject(memory.get(), bitmap.get());
  bool drawn = draw(memory.get());
  // The error code is taken before SelectObject, which could overwrite it.
  DWORD code = GetLastError();
  // The old object is selected back before reading, because GetDIBits needs the bitmap out of any
  // DC.
  SelectObject(memory.get(), old);
  if (!drawn) return err(win_error_text(code));
  return read_bitmap(memory.get(), bitmap.get(), w, h, out);
}

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM param) {
  auto* list = reinterpret_cast<std::vector<MonitorInfo>*>(param);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  // A monitor whose information or current mode cannot be read is skipped; returning TRUE keeps
  // the enumeration going.
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  if (!EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode)) return TRUE;
  // Position and size come from the monitor's current display mode.
  list->push_back({static_cast<int>(mode.dmPosition.x), static_cast<int>(mode.dmPosition.y),
                   static_cast<int>(mode.dmPelsWidth), static_cast<int>(mode.dmPelsHeight)});
  return TRUE;
}

class GdiScreenCapturer final : public ScreenCapturer {
 public:
  Result<std::vector<MonitorInfo>> monitors() override {
    std::vector<MonitorInfo> list;
    if (!EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&list))) {
      return err(win_error_text());
    }
    return list;
  }

  Result<void> capture_rect(int x, int y, int w, int h, RgbaImage& out) override {
    // x and y are in the screen DC's coordinates, so a monitor to the left of the primary one has
    // a negative x.
    if (w <= 0 || h <= 0) return err("empty area");
    WindowDc screen(nullptr);
    if (!screen.get()) return err(win_error_text());
    auto drawn = render(screen.get(), w, h, out, [&](HDC memory) {
      // CAPTUREBLT also copies layered windows into the image.
      return BitBlt(memory, 0, 0, w, h, screen.get(), x, y, SRCCOPY | CAPTUREBLT) != 0;
    });
    out.left = x;
    out.top = y;
    return drawn;
  }

  WindowState window_state(std::uint64_t id) override { return platform::window_state(id); }

  Result<void> capture_window(std::uint64_t id, RgbaImage& out) override {
    // The id is the HWND value itself, as list_titled_windows reports it.
    HWND window = reinterpret_cast<HWND>(id);
    RECT client{};
    if (!GetClientRect(window, &client)) return err(win_error_text());
    // The client rectangle always starts at 0,0, so right and bottom give the size.
    int w = client.right - client.left;
    int h = client.bottom - client.top;
    if (w <= 0 || h <= 0) return err("the window has no client area");
    POINT origin{0, 0};
    if (!ClientToScreen(window, &origin)) return err(win_error_text());
    out.left = origin.x;
    out.top = origin.y;
    WindowDc source(window);
    if (!source.get()) return err(win_error_text());
    // Full-content printing includes web views; plain printing and a copy of
    // the window's own pixels are the fallbacks.
    return render(source.get(), w, h, out, [&](HDC memory) {
      // Each fallback runs only when the one before it returns false; render reports the error
      // code left by the last attempt.
      return PrintWindow(window, memory, PW_CLIENTONLY | PW_RENDERFULLCONTENT) ||
             PrintWindow(window, memory, PW_CLIENTONLY) ||
             BitBlt(memory, 0, 0, w, h, source.get(), 0, 0, SRCCOPY);
    });
  }
};

}  // namespace

Result<std::unique_ptr<ScreenCapturer>> make_screen_capturer() {
  // Creating this backend never fails.
  return std::unique_ptr<ScreenCapturer>(std::make_unique<GdiScreenCapturer>());
}

}  // namespace quorvel::platform
