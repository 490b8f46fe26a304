/*
 * Holds the built-in endpoints, each overridden by a non-empty environment variable read once. It
 * renders them as the page's ES module of constants. Each string is JSON-encoded, so it is a valid
 * JavaScript string literal. An ICE list that is not a JSON array is replaced by the built-in one.
 */
#include "app/settings.h"

#include <cstdlib>

#include "common/json_util.h"

namespace quorvel {
namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // A variable that is unset or set to an empty string both give the fallback.
  return (v != nullptr && *v != '\0') ? std::string(v) : std::string(fallback);
}

}  // namespace

const Settings& settings() {
  // Initialised once, on the first call, in a thread-safe way; later changes to the environment
  // are not seen.
  static const Settings s{
      env_or("QUORVEL_SIGNALING_URL", DEFAULT_SIGNALING_URL),
      env_or("QUORVEL_SIGNALING_FALLBACK_URL", DEFAULT_SIGNALING_FALLBACK_URL),
      env_or("QUORVEL_API_URL", DEFAULT_API_URL),
      env_or("QUORVEL_ICE_SERVERS", DEFAULT_ICE_SERVERS),
  };
  return s;
}

std::string settings_module(const Settings& settings) {
  auto ice = parse_json_strict(settings.ice_servers_json);
  // A list that does not parse would break the page's module graph; the
  // built-in one keeps the page working.
  Json ice_list = (ice && ice.value().is_array()) ? ice.value() : Json::parse(DEFAULT_ICE_SERVERS);
  // A value containing a quote, such as a"b, becomes "a\"b", so it cannot end the literal early;
  // invalid UTF-8 becomes U+FFFD.
  auto str = [](const std::string& s) { return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace); };
  return "export const SERVER_WS = " + str(settings.signaling_url) + ";\n" +
         "export const SERVER_WS_FALLBACK = " + str(settings.signaling_fallback_url) + ";\n" +
         "export const SERVER_API = " + str(settings.api_url) + ";\n" +
         "export const ICE_SERVERS = " + ice_list.dump(-1, ' ', false, Json::error_handler_t::replace) + ";\n";
}

// Built from the built-in constant, so an API URL set in QUORVEL_API_URL does not change this
// value.
std::string default_update_endpoint() { return std::string(DEFAULT_API_URL) + "/updates/latest.json"; }

}  // namespace quorvel
