// Text and error helpers shared by the Windows backend.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform {

std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view wide);
// Absent when `wide` holds a lone surrogate.
std::optional<std::string> from_wide_strict(std::wstring_view wide);
// A bitmap's pixels as 32-bit top-down rows (B, G, R, A), w * h * 4 bytes into
// `out`; the bitmap must not be selected into a device context.
bool read_bgra_rows(HDC dc, HBITMAP bitmap, int w, int h, std::uint8_t* out);

// The system's message for a Win32 error code: "Access is denied. (os error 5)".
std::string win_error_text(DWORD code = GetLastError());

}  // namespace quorvel::platform
