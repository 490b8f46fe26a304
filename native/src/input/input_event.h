// The remote input record the host page hands to inject_input, and its reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/json_util.h"

namespace quorvel::input {

struct MouseMove {
  double x = 0;
  double y = 0;
};
struct MouseDown {
  std::string button;
  std::optional<double> x;
  std::optional<double> y;
};
struct MouseUp {
  std::string button;
  std::optional<double> x;
  std::optional<double> y;
};
struct MouseClick {
  std::string button;
};
struct MouseScroll {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
};
struct KeyDown {
  std::string key;
};
struct KeyUp {
  std::string key;
};

using InputEvent = std::variant<MouseMove, MouseDown, MouseUp, MouseClick, MouseScroll, KeyDown, KeyUp>;

// The variant named by the `type` tag, in the order of InputEvent's alternatives.
enum class InputEventTag : std::uint8_t { MouseMove, MouseDown, MouseUp, MouseClick, MouseScroll, KeyDown, KeyUp };

// Reads the tag: one of the seven type strings, compared exactly.
Result<InputEventTag> deserialize_input_event_tag(const Json& value);

// Reads a whole event from its object form ({"type": ..., fields...}) or its
// list form ([type, fields in order...]). Never throws; the value comes from
// the remote peer.
Result<InputEvent> deserialize_input_event(const Json& value);

}  // namespace quorvel::input
