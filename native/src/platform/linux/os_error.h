// The system's message for errno, in the form the rest of the program shows.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace quorvel::platform {

inline std::string os_error_text(int e = errno) {
  return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

}  // namespace quorvel::platform
