/*
 * Gets the MAC address by running getmac for header-free CSV output and parsing it; absent when
 * getmac cannot be run.
 */
#include "common/getmac.h"
#include "common/utf8.h"
#include "platform/platform.h"

namespace quorvel::platform {

std::optional<std::string> mac_address() {
  auto out = run_and_capture("getmac", {"/FO", "CSV", "/NH"});
  if (!out) return std::nullopt;
  return parse_getmac_output(utf8_lossy(out->out));
}

}  // namespace quorvel::platform
