// Semantic versions: the grammar and precedence rules of SemVer 2.0.0.
#include "update/semver.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include "common/text.h"

namespace quorvel::update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// These checks are ASCII-only, so locale settings cannot change what counts as a digit or a
// letter.
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // Rejects empty text, non-digits and leading zeros such as 01; a lone 0 is allowed.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // v * 10 + d fits exactly when v <= (UINT64_MAX - d) / 10, so 18446744073709551615 parses and
    // one more fails.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_digit(c) || is_alpha(c) || c == '-'; });
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  auto bad = [&](const char* why) { return err("invalid version `" + std::string(text) + "`: " + why); };
  std::string_view rest = text;
  // Build metadata is cut off first because it may itself contain hyphens: in 1.2.3-rc.1+exp-2 the
  // pre-release is then rc.1. The metadata's identifiers are checked and then dropped.
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto id : split(rest.substr(plus + 1), '.')) {
      if (!is_identifier(id)) return bad("bad build metadata");
    }
    rest = rest.substr(0, plus);
  }
  SemVer v;
  // The first hyphen of what is left starts the pre-release, since the core numbers cannot contain
  // one.
  if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      if (!is_identifier(id)) return bad("bad pre-release identifier");
      // Numeric identifiers may not have leading zeros; alphanumeric ones such as 0a may.
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return bad("pre-release number with a leading zero");
      v.pre.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return bad("expected MAJOR.MINOR.PATCH");
  std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = parse_number(core[static_cast<std::size_t>(i)]);
    if (!n) return bad("version numbers are decimal without leading zeros");
    *fields[i] = *n;
  }
  return v;
}

std::strong_ordering SemVer::operator<=>(const SemVer& o) const {
  // Major, minor and patch compare first, left to right. After that, if one side has no
  // pre-release, true above false puts 1.0.0 above 1.0.0-rc; two empty lists compare equal.
  if (auto c = std::tie(major, minor, patch) <=> std::tie(o.major, o.minor, o.patch); c != 0) return c;
  // A release ranks above its pre-releases.
  if (pre.empty() || o.pre.empty()) return pre.empty() <=> o.pre.empty();
  for (std::size_t i = 0; i < std::min(pre.size(), o.pre.size()); ++i) {
    const std::string& a = pre[i];
    const std::string& b = o.pre[i];
    bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
      // Without leading zeros the longer digit string is the larger number, so 9 < 10 holds
      // without converting and without any risk of overflow.
      if (auto c = a.size() <=> b.size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = a <=> b; c != 0) return c;
    } else if (an != bn) {
      // A numeric identifier ranks below an alphanumeric one.
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a <=> b; c != 0) {
      return c;
    }
  }
  // When all shared identifiers match, the side with more identifiers ranks higher: alpha <
  // alpha.1.
  return pre.size() <=> o.pre.size();
}

}  // namespace quorvel::update
