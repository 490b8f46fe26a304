// The host's session credentials: nine-digit ID, short password, signalling URL.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvel {

struct SessionInfo {
  std::string id;
  std::string password;
  std::string signaling_url;
  bool operator==(const SessionInfo&) const = default;
};

inline constexpr std::string_view SESSION_PASSWORD_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr const char* SESSION_FILE = "session.json";

// A source of uniformly random 32-bit values.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual std::uint32_t next_u32() = 0;
  std::uint64_t next_u64() {
    std::uint64_t lo = next_u32();
    std::uint64_t hi = next_u32();
    return lo | (hi << 32);
  }
};

// The calling thread's cryptographically secure generator, seeded from the OS.
RandomSource& thread_rng();

SessionInfo load_session(const std::filesystem::path& path, std::string_view signaling_url);
SessionInfo new_session(std::string_view signaling_url, RandomSource& rng = thread_rng());
Result<void> save_session(const SessionInfo& session, const std::filesystem::path& path);

std::string random_digit(RandomSource& rng);
char random_password_symbol(RandomSource& rng);

std::string session_to_json(const SessionInfo& session);
Result<SessionInfo> session_from_json(std::string_view text);
bool session_acceptable(const SessionInfo& session);

}  // namespace quorvel
