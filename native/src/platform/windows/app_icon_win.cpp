// The program's own icon resource through LoadImageW and GetIconInfo.
#include <windows.h>

#include "platform/platform.h"
#include "platform/windows/win_util.h"

namespace quorvel::platform {

ScreenSize standard_icon_size() { return {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)}; }

std::optional<IconBitmaps> load_app_icon(int resource, int width, int height) {
  HMODULE module = GetModuleHandleW(nullptr);
  if (!module) return std::nullopt;
  auto icon = static_cast<HICON>(
      LoadImageW(module, MAKEINTRESOURCEW(resource), IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
  if (!icon) return std::nullopt;
  ICONINFO info{};
  std::optional<IconBitmaps> out;
  if (GetIconInfo(icon, &info)) {
    if (info.hbmColor) {
      HDC dc = GetDC(nullptr);
      IconBitmaps bitmaps;
      bitmaps.colour.resize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
      bitmaps.mask.resize(bitmaps.colour.pixels.size());
      if (dc && read_bgra_rows(dc, info.hbmColor, width, height, bitmaps.colour.pixels.data()) &&
          (!info.hbmMask || read_bgra_rows(dc, info.hbmMask, width, height, bitmaps.mask.data()))) {
        auto& px = bitmaps.colour.pixels;
        for (std::size_t i = 0; i < px.size(); i += 4) std::swap(px[i], px[i + 2]);
        out = std::move(bitmaps);
      }
      if (dc) ReleaseDC(nullptr, dc);
    }
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
  }
  DestroyIcon(icon);
  return out;
}

}  // namespace quorvel::platform
