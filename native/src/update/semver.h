// Semantic versions as the update feed writes them: parsing by the grammar and
// ordering by precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorvel::update {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; build metadata is dropped

  // Precedence, not identity: build metadata never counts.
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

Result<SemVer> parse_semver(std::string_view text);

}  // namespace quorvel::update
