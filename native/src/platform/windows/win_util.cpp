/*
 * Windows helpers shared by the backend: UTF-8 to UTF-16 conversion and back, reading a bitmap as
 * 32-bit rows, and turning Win32 error codes into text.
 */
#include "platform/windows/win_util.h"

namespace quorvel::platform {

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // Each conversion calls the API twice: once for the length, then to fill a string of exactly
  // that size.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string from_wide(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::optional<std::string> from_wide_strict(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  // With WC_ERR_INVALID_CHARS the sizing call returns 0 on a lone surrogate, which gives no result
  // instead of altered text.
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

bool read_bgra_rows(HDC dc, HBITMAP bitmap, int w, int h, std::uint8_t* out) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // Succeeds only when all h scan lines were copied, since GetDIBits returns how many it copied.
  return GetDIBits(dc, bitmap, 0, static_cast<UINT>(h), out, &info, DIB_RGB_COLORS) == h;
}

std::string win_error_text(DWORD code) {
  wchar_t* buf = nullptr;
  // FormatMessageW allocates the buffer itself, and it is freed with LocalFree; a code with no
  // system message gives "Unknown error".
  DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = len ? from_wide(std::wstring_view(buf, len)) : std::string("Unknown error");
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace quorvel::platform
