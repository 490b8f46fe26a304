/*
 * Makes and keeps the host's session credentials: a nine-digit ID and a six-symbol password drawn
 * from a per-thread ChaCha20 generator. Both are kept as JSON. load_session reuses a stored
 * session if it parses and passes session_acceptable, but always replaces its signalling URL with
 * the current one. Otherwise it makes a new session and tries to save it.
 */
#include "app/session.h"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "app/stored_file.h"
#include "common/json_util.h"
#include "common/record_reader.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace quorvel {
namespace {

// ChaCha20 keystream keyed once from the OS random source.
class ChaChaRng final : public RandomSource {
 public:
  // The key is drawn once per generator; if libsodium or the OS random source fails, the process
  // aborts.
  ChaChaRng() {
    if (sodium_init() < 0 || !platform::random_bytes(key_)) {
      std::fputs("random source failed\n", stderr);
      std::abort();
    }
  }
  ~ChaChaRng() override { sodium_memzero(key_.data(), key_.size()); }

  std::uint32_t next_u32() override {
    // pos_ starts at 256, so the first call fills the block. 256 is a multiple of 4, so a read
    // never runs past the end of the block.
    if (pos_ == block_.size()) refill();
    // Reads the next four bytes as little-endian: bytes 01 00 00 00 give 1.
    std::uint32_t v = static_cast<std::uint32_t>(block_[pos_]) | static_cast<std::uint32_t>(block_[pos_ + 1]) << 8 |
                      static_cast<std::uint32_t>(block_[pos_ + 2]) << 16 |
                      static_cast<std::uint32_t>(block_[pos_ + 3]) << 24;
    pos_ += 4;
    return v;
  }

 private:
  void refill() {
    std::array<std::uint8_t, crypto_stream_chacha20_ietf_NONCEBYTES> nonce{};
    // Encrypting zeros gives the raw keystream: 256 bytes, which is four 64-byte ChaCha20 blocks,
    // with a fixed zero nonce and the running block counter.
    crypto_stream_chacha20_ietf_xor_ic(block_.data(), zeros_.data(), block_.size(), nonce.data(), counter_, key_.data());
    // Moves the counter on by the four blocks just used, so the next refill continues the same
    // keystream instead of repeating it.
    counter_ += static_cast<std::uint32_t>(block_.size() / 64);
    pos_ = 0;
  }

  std::array<std::uint8_t, crypto_stream_chacha20_ietf_KEYBYTES> key_{};
  std::array<std::uint8_t, 256> block_{};
  std::array<std::uint8_t, 256> zeros_{};
  std::size_t pos_ = 256;
  std::uint32_t counter_ = 0;
};

}  // namespace

RandomSource& thread_rng() {
  // Each thread has its own generator, so calls never share state across threads.
  thread_local ChaChaRng rng;
  return rng;
}

std::string random_digit(RandomSource& rng) {
  for (;;) {
    // The high 32 bits of the product are a digit from 0 to 9. A draw whose low 32 bits exceed the
    // limit is thrown away and drawn again. Example: 0x80000000 × 10 = 5·2^32, so the high part is
    // 5 and the low part is 0, giving "5".
    std::uint64_t m = static_cast<std::uint64_t>(rng.next_u32()) * 10;
    if ((m & 0xFFFFFFFFu) <= 2684354559u) return std::string(1, static_cast<char>('0' + (m >> 32)));
  }
}

char random_password_symbol(RandomSource& rng) {
  std::uint64_t v = rng.next_u64();
  while (v & (std::uint64_t{1} << 58)) v = rng.next_u64();
  // v >> 59 keeps the top 5 bits, an index from 0 to 31 into the 32-symbol alphabet: 3 picks "D".
  // Draws with bit 58 set are redrawn first.
  return SESSION_PASSWORD_ALPHABET[v >> 59];
}

SessionInfo new_session(std::string_view signaling_url, RandomSource& rng) {
  SessionInfo s;
  for (int i = 0; i < 9; ++i) s.id += random_digit(rng);
  for (int i = 0; i < 6; ++i) s.password += random_password_symbol(rng);
  s.signaling_url = std::string(signaling_url);
  return s;
}

std::string session_to_json(const SessionInfo& session) {
  OrderedJson j;
  j["id"] = session.id;
  j["password"] = session.password;
  j["signaling_url"] = session.signaling_url;
  return to_pretty_json(j);
}

Result<SessionInfo> session_from_json(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return err(parsed.error());
  static constexpr TextField kFields[] = {{"id", false}, {"password", false}, {"signaling_url", false}};
  auto rec = read_text_record(parsed.value(), "SessionInfo", kFields);
  if (!rec) return err(rec.error());
  auto& v = rec.value();
  return SessionInfo{*v[0], *v[1], *v[2]};
}

// Only the ID is checked strictly, as exactly nine ASCII digits; the password needs just 4 or more
// characters and is not checked against the alphabet.
bool session_acceptable(const SessionInfo& session) {
  if (session.id.size() != 9) return false;
  for (char c : session.id) {
    if (c < '0' || c > '9') return false;
  }
  return session.password.size() >= 4;
}

Result<void> save_session(const SessionInfo& session, const fs::path& path) {
  fs::path parent = path.parent_path();
  // A bare file name has an empty parent, and then no folder is created.
  if (!parent.empty()) {
    auto r = platform::create_dir_all(parent);
    if (!r) return r;
  }
  return platform::write_file(path, session_to_json(session), true);
}

SessionInfo load_session(const fs::path& path, std::string_view signaling_url) {
  if (auto text = read_text_file(path, STORED_FILE_MAX_BYTES)) {
    if (auto stored = session_from_json(text.value()); stored && session_acceptable(stored.value())) {
      SessionInfo s = std::move(stored).value();
      s.signaling_url = std::string(signaling_url);
      return s;
    }
  }
  SessionInfo fresh = new_session(signaling_url);
  (void)save_session(fresh, path);  // a failed write only means a new session next start
  return fresh;
}

}  // namespace quorvel
