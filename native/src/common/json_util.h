// JSON reading and writing rules shared by every stored file and command.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/utf8.h"

namespace quorvel {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Bounds on a JSON text read from outside the program. The tree is built and
// freed without recursion, but copying or printing it recurses once per level.
struct JsonLimits {
  std::size_t max_bytes;
  std::size_t max_depth;  // arrays and objects nested in one another
};
// Files and feeds: a few kB in practice.
inline constexpr JsonLimits FILE_JSON_LIMITS{1024 * 1024, 64};

// Parses one JSON value surrounded only by JSON white space. Unlike the
// library's defaults it refuses a byte-order mark, duplicate object keys and
// texts beyond `limits`.
Result<Json> parse_json_strict(std::string_view text, JsonLimits limits = FILE_JSON_LIMITS);

// Two-space indented, keys in insertion order, no trailing line break.
std::string to_pretty_json(const OrderedJson& value);

// How an error text names a JSON value: "integer `5`", "string \"a\"", "map", ...
std::string describe_json_value(const Json& value);

}  // namespace quorvel
