#include "common/unicode_case.h"

#include <unicode/ucasemap.h>

#include <cstdlib>

namespace quorvel {
namespace {

const UCaseMap* root_case_map() {
  static const UCaseMap* map = [] {
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: no Turkish or Lithuanian special rules, whatever the user's locale.
    UCaseMap* m = ucasemap_open("", 0, &status);
    if (U_FAILURE(status)) std::abort();
    return m;
  }();
  return map;
}

}  // namespace

std::string to_lower_full(std::string_view utf8) {
  if (utf8.empty()) return {};
  std::string out(utf8.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(root_case_map(), out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                     static_cast<int32_t>(utf8.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(utf8);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(utf8);
}

}  // namespace quorvel
