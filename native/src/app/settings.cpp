#include "app/settings.h"

#include <cstdlib>

namespace quorvel {
namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::string(v) : std::string(fallback);
}

}  // namespace

const Settings& settings() {
  static const Settings s{
      env_or("QUORVEL_SIGNALING_URL", DEFAULT_SIGNALING_URL),
      env_or("QUORVEL_SIGNALING_FALLBACK_URL", DEFAULT_SIGNALING_FALLBACK_URL),
      env_or("QUORVEL_API_URL", DEFAULT_API_URL),
      env_or("QUORVEL_ICE_SERVERS", DEFAULT_ICE_SERVERS),
  };
  return s;
}

}  // namespace quorvel
