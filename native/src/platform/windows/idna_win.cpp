// International domain names with the system's IdnToAscii (UTS #46 mapping).
// The system applies the transitional mapping, so labels holding the
// deviation characters ß and ς are put together here (the URL Standard keeps
// them), and labels that arrive as "xn--" are checked to be real Punycode of
// a label that maps to itself.
#include <windows.h>

#include <vector>

#include "common/punycode.h"
#include "platform/platform.h"
#include "platform/windows/win_util.h"

namespace quorvel::platform {
namespace {

using IdnCall = int(WINAPI*)(DWORD, LPCWSTR, int, LPWSTR, int);

std::optional<std::wstring> system_idn(IdnCall call, const std::wstring& text) {
  if (text.empty()) return std::wstring();
  int n = call(IDN_ALLOW_UNASSIGNED, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  n = call(IDN_ALLOW_UNASSIGNED, text.c_str(), static_cast<int>(text.size()), out.data(), n);
  if (n <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::wstring> system_to_ascii(const std::wstring& text) {
  auto out = system_idn(IdnToAscii, text);
  if (out) {
    for (auto& c : *out) c = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
  }
  return out;
}

std::optional<std::wstring> system_to_unicode(const std::wstring& ascii) { return system_idn(IdnToUnicode, ascii); }

bool is_label_dot(wchar_t c) { return c == L'.' || c == L'\u3002' || c == L'\uFF0E' || c == L'\uFF61'; }
bool is_deviation(wchar_t c) { return c == L'\u00DF' || c == L'\u03C2'; }

std::vector<std::wstring> labels(const std::wstring& domain) {
  std::vector<std::wstring> out(1);
  for (wchar_t c : domain) {
    if (is_label_dot(c)) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

std::u32string code_points(const std::wstring& wide) {
  std::u32string out;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
    }
    out += c;
  }
  return out;
}

std::wstring from_code_points(const std::u32string& points) {
  std::wstring out;
  for (char32_t c : points) {
    if (c >= 0x10000) {
      out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

// A label with ß or ς: the pieces between them mapped by the system, the
// characters themselves kept, the whole written as Punycode.
std::optional<std::wstring> deviation_label_to_ascii(const std::wstring& label) {
  std::wstring mapped, piece;
  auto flush = [&]() -> bool {
    auto ascii = system_to_ascii(piece);
    if (!ascii) return false;
    auto unicode = system_to_unicode(*ascii);
    if (!unicode) return false;
    mapped += *unicode;
    piece.clear();
    return true;
  };
  for (wchar_t c : label) {
    if (is_deviation(c)) {
      if (!flush()) return std::nullopt;
      mapped += c;
    } else {
      piece += c;
    }
  }
  if (!flush()) return std::nullopt;
  auto encoded = punycode_encode(code_points(mapped));
  if (!encoded) return std::nullopt;
  return L"xn--" + to_wide(*encoded);
}

// An "xn--" label given as such: Punycode of a label the system maps to itself.
bool valid_ace_label(const std::wstring& ascii) {
  auto decoded = punycode_decode(from_wide(ascii.substr(4)));
  if (!decoded || decoded->empty()) return false;
  std::wstring unicode = from_code_points(*decoded);
  bool deviation = false;
  for (wchar_t c : unicode) deviation = deviation || is_deviation(c);
  auto again = deviation ? deviation_label_to_ascii(unicode) : system_to_ascii(unicode);
  return again && *again == ascii;
}

bool starts_with_ace(const std::wstring& label) {
  return label.size() >= 4 && (label[0] == L'x' || label[0] == L'X') && (label[1] == L'n' || label[1] == L'N') &&
         label[2] == L'-' && label[3] == L'-';
}

}  // namespace

std::optional<std::string> idna_to_ascii(std::string_view domain) {
  std::wstring wide = to_wide(domain);
  if (wide.empty()) return std::string();
  std::wstring out;
  bool first = true;
  for (const std::wstring& label : labels(wide)) {
    if (!first) out += L'.';
    first = false;
    bool deviation = false;
    for (wchar_t c : label) deviation = deviation || is_deviation(c);
    auto ascii = deviation ? deviation_label_to_ascii(label) : system_to_ascii(label);
    if (!ascii) return std::nullopt;
    if (starts_with_ace(label) && !valid_ace_label(*ascii)) return std::nullopt;
    out += *ascii;
  }
  return from_wide(out);
}

}  // namespace quorvel::platform
