#include <windows.h>

#include "platform/platform.h"
#include "platform/windows/win_util.h"

namespace quorvel::platform {

// The system's IDNA (Windows 8 and later apply the UTS #46 mapping).
std::optional<std::string> idna_to_ascii(std::string_view domain) {
  std::wstring wide = to_wide(domain);
  if (wide.empty()) return std::string();
  int n = IdnToAscii(IDN_ALLOW_UNASSIGNED, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  n = IdnToAscii(IDN_ALLOW_UNASSIGNED, wide.c_str(), static_cast<int>(wide.size()), out.data(), n);
  if (n <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  std::string ascii = from_wide(out);
  for (char& c : ascii) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return ascii;
}

}  // namespace quorvel::platform
