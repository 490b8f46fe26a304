#include "common/record_reader.h"

namespace quorvel {
namespace {

Result<std::optional<std::string>> read_field(const Json& v, const TextField& f) {
  if (v.is_string()) return std::optional<std::string>(v.get<std::string>());
  if (f.optional && v.is_null()) return std::optional<std::string>();
  return err("invalid type: " + describe_json_value(v) + ", expected a string");
}

}  // namespace

Result<std::vector<std::optional<std::string>>> read_text_record(const Json& value, const char* struct_name,
                                                                 std::span<const TextField> fields) {
  std::vector<std::optional<std::string>> out(fields.size());
  const std::string n = std::to_string(fields.size());
  if (value.is_array()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= value.size()) {
        return err("invalid length " + std::to_string(value.size()) + ", expected struct " + struct_name + " with " +
                   n + " elements");
      }
      auto r = read_field(value[i], fields[i]);
      if (!r) return err(r.error());
      out[i] = std::move(r).value();
    }
    if (value.size() > fields.size()) {
      return err("invalid length " + std::to_string(value.size()) + ", expected " + n + " elements in sequence");
    }
    return out;
  }
  if (!value.is_object()) {
    return err("invalid type: " + describe_json_value(value) + ", expected struct " + struct_name);
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto it = value.find(fields[i].name);
    if (it == value.end()) {
      if (fields[i].optional) continue;
      return err(std::string("missing field `") + fields[i].name + "`");
    }
    auto r = read_field(*it, fields[i]);
    if (!r) return err(r.error());
    out[i] = std::move(r).value();
  }
  return out;
}

}  // namespace quorvel
