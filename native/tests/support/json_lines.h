// What the support programs that stand for other programs on the desktop
// report to the whole-program tests: one JSON line a report on stdout.
#pragma once

#include <cstdio>
#include <string>

namespace quorvel::test {

inline void json_line(const std::string& json) {
  std::fputs((json + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// An X id, as the tests read it back with Number().
inline std::string json_hex(unsigned long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "\"0x%lx\"", v);
  return buf;
}

// Any bytes (another program's data too) as a JSON string.
inline std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace quorvel::test
