// Lower-casing with the system's invariant-locale mapping, which maps one
// character to one; the two rules of full lower-casing that differ in the root
// locale (the dotted capital I and the final sigma) are applied around it, and
// so are the letters whose lower case some systems' tables leave out.
#include <windows.h>

#include "common/unicode_case.h"
#include "platform/windows/win_util.h"

namespace quorvel {
namespace {

bool is_cased(wchar_t c) { return IsCharUpperW(c) || IsCharLowerW(c); }

}  // namespace

std::string to_lower_full(std::string_view utf8) {
  if (utf8.empty()) return {};
  std::wstring in = platform::to_wide(utf8);
  std::wstring out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    wchar_t c = in[i];
    if (c == L'\u212A') {  // KELVIN SIGN
      out += L'k';
    } else if (c == L'\u212B') {  // ANGSTROM SIGN
      out += L'\u00E5';
    } else if (c == L'\u2126') {  // OHM SIGN
      out += L'\u03C9';
    } else if (c == L'\u1E9E') {  // CAPITAL SHARP S
      out += L'\u00DF';
    } else if (c == L'\u0130') {
      out += L"i\u0307";
    } else if (c == L'\u03A3') {
      bool after_cased = i > 0 && is_cased(in[i - 1]);
      bool before_cased = i + 1 < in.size() && is_cased(in[i + 1]);
      out += (after_cased && !before_cased) ? L'\u03C2' : L'\u03C3';
    } else {
      out += c;
    }
  }
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, out.data(), static_cast<int>(out.size()), nullptr, 0,
                        nullptr, nullptr, 0);
  if (n <= 0) return std::string(utf8);
  std::wstring lower(static_cast<std::size_t>(n), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, out.data(), static_cast<int>(out.size()), lower.data(), n,
                nullptr, nullptr, 0);
  return platform::from_wide(lower);
}

}  // namespace quorvel
