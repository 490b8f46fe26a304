// Text and error helpers shared by the Windows backend.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform {

std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view wide);
// Absent when `wide` holds a lone surrogate.
std::optional<std::string> from_wide_strict(std::wstring_view wide);
// The system's message for a Win32 error code: "Access is denied. (os error 5)".
std::string win_error_text(DWORD code = GetLastError());

}  // namespace quorvel::platform
