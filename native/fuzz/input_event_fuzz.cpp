// Feeds arbitrary bytes through the JSON parser and the input event reader,
// as a remote peer could: neither may crash, throw or allocate without bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json_util.h"
#include "input/input_event.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto json = quorvel::parse_json_strict(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json) return 0;
  const quorvel::Json& value = json.value();
  auto event = quorvel::input::deserialize_input_event(value);
  if (!event && event.error().empty()) std::abort();
  auto tag = quorvel::input::deserialize_input_event_tag(value);
  if (!tag && tag.error().rfind(value.is_string() ? "unknown variant `" : "invalid type: ", 0) != 0) std::abort();
  return 0;
}
