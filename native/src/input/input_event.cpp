/*
 * Reads one remote InputEvent from JSON without throwing. deserialize_input_event sends an object
 * to read_object and an array to read_list. Both find the variant through
 * deserialize_input_event_tag and kVariants, fill one FieldValues slot per field with read_field,
 * and pass the slots to build, which moves them into the matching struct. kVariants must stay in
 * the order of InputEventTag and of InputEvent's alternatives, because a tag's number is used
 * directly as an index into it. Every failure is returned as an error text for the caller to pass
 * on.
 */
#include "input/input_event.h"

#include <array>
#include <limits>

namespace quorvel::input {
namespace {

// The JSON kinds a field may take. A field of kind OptionalF64 is the only kind that may be left
// out of the object form.
enum class FieldKind { F64, OptionalF64, I32, Text };

struct FieldDef {
  const char* name;
  FieldKind kind;
};

// One row per event variant: its tag string, its list-form length text, and how many of the three
// field slots it uses.
struct VariantDef {
  const char* tag;
  // How the length messages of the list form name the variant.
  const char* description;
  std::size_t field_count;
  // Three slots cover the largest variants (MouseDown and MouseUp). Slots past field_count are
  // empty, with a null name, and are never read.
  std::array<FieldDef, 3> fields;
};

// Indexed by InputEventTag.
constexpr std::array<VariantDef, 7> kVariants{{
    {"mouse_move", "struct variant InputEvent::MouseMove with 2 elements", 2,
     {{{"x", FieldKind::F64}, {"y", FieldKind::F64}, {}}}},
    {"mouse_down", "struct variant InputEvent::MouseDown with 3 elements", 3,
     {{{"button", FieldKind::Text}, {"x", FieldKind::OptionalF64}, {"y", FieldKind::OptionalF64}}}},
    {"mouse_up", "struct variant InputEvent::MouseUp with 3 elements", 3,
     {{{"button", FieldKind::Text}, {"x", FieldKind::OptionalF64}, {"y", FieldKind::OptionalF64}}}},
    {"mouse_click", "struct variant InputEvent::MouseClick with 1 element", 1, {{{"button", FieldKind::Text}, {}, {}}}},
    {"mouse_scroll", "struct variant InputEvent::MouseScroll with 2 elements", 2,
     {{{"dx", FieldKind::I32}, {"dy", FieldKind::I32}, {}}}},
    {"key_down", "struct variant InputEvent::KeyDown with 1 element", 1, {{{"key", FieldKind::Text}, {}, {}}}},
    {"key_up", "struct variant InputEvent::KeyUp with 1 element", 1, {{{"key", FieldKind::Text}, {}, {}}}},
}};

// One field's value once read; monostate while the field has not been seen.
using FieldValue = std::variant<std::monostate, double, std::optional<double>, std::int32_t, std::string>;
using FieldValues = std::array<FieldValue, 3>;

Error invalid_type(const Json& v, const char* expected) {
  return err("invalid type: " + describe_json_value(v) + ", expected " + expected);
}

// Checks the JSON kind against the field kind and returns the value in the alternative build
// expects. For I32, unsigned and signed integers are range-checked in 64 bits: 2147483648 gives
// "invalid value", while 1.5 is neither kind and gives "invalid type".
Result<FieldValue> read_field(const Json& v, FieldKind kind) {
  switch (kind) {
    case FieldKind::F64:
      // is_number also accepts integers, so 3 reads as 3.0.
      if (v.is_number()) return FieldValue(v.get<double>());
      return invalid_type(v, "f64");
    case FieldKind::OptionalF64:
      // null is accepted as a present field with no value.
      if (v.is_null()) return FieldValue(std::optional<double>());
      if (v.is_number()) return FieldValue(std::optional<double>(v.get<double>()));
      return invalid_type(v, "f64");
    case FieldKind::I32: {
      constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
      constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
      bool in_range = false;
      if (v.is_number_unsigned()) {
        in_range = v.get<std::uint64_t>() <= static_cast<std::uint64_t>(hi);
      } else if (v.is_number_integer()) {
        std::int64_t n = v.get<std::int64_t>();
        in_range = n >= lo && n <= hi;
      } else {
        return invalid_type(v, "i32");
      }
      if (!in_range) return err("invalid value: " + describe_json_value(v) + ", expected i32");
      // Reading as int64 is exact here, because an unsigned value has already been checked to be
      // at most the i32 maximum.
      return FieldValue(static_cast<std::int32_t>(v.get<std::int64_t>()));
    }
    case FieldKind::Text:
      if (v.is_string()) return FieldValue(v.get<std::string>());
      return invalid_type(v, "a string");
  }
  return err("unreachable field kind");
}

// These accessors rely on the missing-field check having run first. A required slot then always
// holds the alternative its kind produces, so std::get cannot throw.
double f64(FieldValue& v) { return std::get<double>(v); }
std::optional<double> opt_f64(FieldValue& v) {
  if (auto* o = std::get_if<std::optional<double>>(&v)) return *o;
  return std::nullopt;  // an absent optional field
}
std::int32_t i32(FieldValue& v) { return std::get<std::int32_t>(v); }
// Moves the string out, which is fine because build reads each slot once.
std::string text(FieldValue& v) { return std::move(std::get<std::string>(v)); }

InputEvent build(InputEventTag tag, FieldValues& f) {
  switch (tag) {
    case InputEventTag::MouseMove:
      return MouseMove{f64(f[0]), f64(f[1])};
    case InputEventTag::MouseDown:
      return MouseDown{text(f[0]), opt_f64(f[1]), opt_f64(f[2])};
    case InputEventTag::MouseUp:
      return MouseUp{text(f[0]), opt_f64(f[1]), opt_f64(f[2])};
    case InputEventTag::MouseClick:
      return MouseClick{text(f[0])};
    case InputEventTag::MouseScroll:
      return MouseScroll{i32(f[0]), i32(f[1])};
    case InputEventTag::KeyDown:
      return KeyDown{text(f[0])};
    case InputEventTag::KeyUp:
      return KeyUp{text(f[0])};
  }
  return MouseMove{};
}

// Keys that name no field of the variant, "type" included, are ignored. For example,
// {"type":"mouse_down","button":"left"} leaves x and y unset and yields MouseDown{"left", nullopt,
// nullopt}. {"type":"mouse_move","x":0.5} fails with "missing field `y`".
Result<InputEvent> read_object(const Json& value) {
  auto type_it = value.find("type");
  if (type_it == value.end()) return err("missing field `type`");
  auto tag = deserialize_input_event_tag(*type_it);
  if (!tag) return err(tag.error());
  // The cast stays within the table, because the tag reader only returns 0 through 6.
  const VariantDef& variant = kVariants[static_cast<std::size_t>(tag.value())];

  FieldValues fields;
  // The object keeps its keys sorted, so this visits them in ascending order.
  for (auto it = value.begin(); it != value.end(); ++it) {
    // Only the first field_count names are compared, so the null names of unused slots are never
    // touched.
    for (std::size_t i = 0; i < variant.field_count; ++i) {
      if (it.key() != variant.fields[i].name) continue;
      auto r = read_field(it.value(), variant.fields[i].kind);
      if (!r) return err(r.error());
      fields[i] = std::move(r).value();
    }
  }
  for (std::size_t i = 0; i < variant.field_count; ++i) {
    if (std::holds_alternative<std::monostate>(fields[i]) && variant.fields[i].kind != FieldKind::OptionalF64) {
      return err(std::string("missing field `") + variant.fields[i].name + "`");
    }
  }
  return build(tag.value(), fields);
}

// Element 0 is the tag and the rest are fields in table order. Optional fields must still be
// present here, though null is allowed. Each field is read before any excess is checked, so a bad
// field is reported ahead of a wrong length. For example, ["mouse_move", 0.5] gives n=1 and fails
// at i=1 with "invalid length 1, expected struct variant InputEvent::MouseMove with 2 elements".
// ["key_up","a","b"] gives "invalid length 2, expected 1 element in sequence".
Result<InputEvent> read_list(const Json& value) {
  if (value.empty()) return err("missing field `type`");
  auto tag = deserialize_input_event_tag(value[0]);
  if (!tag) return err(tag.error());
  const VariantDef& variant = kVariants[static_cast<std::size_t>(tag.value())];
  // n counts only the elements after the tag.
  const std::size_t n = value.size() - 1;

  FieldValues fields;
  for (std::size_t i = 0; i < variant.field_count; ++i) {
    if (i >= n) return err("invalid length " + std::to_string(n) + ", expected " + variant.description);
    auto r = read_field(value[i + 1], variant.fields[i].kind);
    if (!r) return err(r.error());
    fields[i] = std::move(r).value();
  }
  if (n > variant.field_count) {
    return err("invalid length " + std::to_string(n) + ", expected " + std::to_string(variant.field_count) +
               (variant.field_count == 1 ? " element in sequence" : " elements in sequence"));
  }
  return build(tag.value(), fields);
}

}  // namespace

// A linear, case-sensitive search. The row index becomes the tag, which is why the table must
// follow the enum order.
Result<InputEventTag> deserialize_input_event_tag(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "variant identifier");
  const auto& s = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < kVariants.size(); ++i) {
    if (s == kVariants[i].tag) return static_cast<InputEventTag>(i);
  }
  return err("unknown variant `" + s +
             "`, expected one of `mouse_move`, `mouse_down`, `mouse_up`, `mouse_click`, `mouse_scroll`, "
             "`key_down`, `key_up`");
}

// Strings, numbers, booleans and null are refused as an invalid type.
Result<InputEvent> deserialize_input_event(const Json& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return read_list(value);
  return invalid_type(value, "internally tagged enum InputEvent");
}

}  // namespace quorvel::input
