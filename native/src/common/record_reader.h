// Reads a flat record of text fields from JSON the way the stored files are
// read: an object (unknown keys ignored) or an array of the values in field order.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json_util.h"

namespace quorvel {

struct TextField {
  const char* name;
  bool optional;  // null or missing mean absent
};

Result<std::vector<std::optional<std::string>>> read_text_record(const Json& value, const char* struct_name,
                                                                 std::span<const TextField> fields);

}  // namespace quorvel
