/*
 * Tests the on-disk session store. load_session either keeps a stored file byte for byte or
 * replaces it with a fresh session, and in every table case the returned session carries the
 * caller's signaling URL. The acceptance table covers the parse and validity rules, and later
 * tests cover missing, special, oversized and unwritable paths. The last tests check the shape of
 * new sessions and the random draws behind them. ScriptedSource feeds fixed 32-bit values through
 * RandomSource so that the rejection-sampling loops can be traced exactly.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <deque>
#include <map>
#include <set>

#include "app/session.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

constexpr const char* kUrl = "wss://signal.test/ws";

// Plain concatenation, so id and password go in unescaped and rest is spliced in before the
// closing brace.
std::string stored(const std::string& id, const std::string& password, const std::string& rest = "") {
  return "{\"id\": \"" + id + "\", \"password\": \"" + password + "\", \"signaling_url\": \"wss://other/ws\"" + rest +
         "}";
}

// An id must be exactly nine ASCII digits. Password length counts bytes: two two-byte characters
// pass like four ASCII ones, and three bytes fail. Extra keys and the array form are accepted,
// while duplicate keys, a byte-order mark, trailing text and a missing or null URL are refused.
TEST(SessionStore, AcceptanceTable) {
  struct Case {
    const char* name;
    std::string content;
    bool accepted;
  } cases[] = {
      {"nine digits with leading zero", stored("012345678", "ABCD"), true},
      {"eight digits", stored("12345678", "ABCD"), false},
      {"ten digits", stored("1234567890", "ABCD"), false},
      {"space", stored("1234 5678", "ABCD"), false},
      {"sign", stored("+12345678", "ABCD"), false},
      {"non-ASCII digit", stored("12345678\xd9\xa3", "ABCD"), false},
      {"password of three", stored("123456789", "abc"), false},
      {"password of four punctuation", stored("123456789", "a.;!"), true},
      {"two two-byte characters", stored("123456789", "\xc3\xa9\xc3\xa9"), true},
      {"extra key", stored("123456789", "ABCDEF", ", \"extra\": [1]"), true},
      {"missing url", R"({"id": "123456789", "password": "ABCDEF"})", false},
      {"null url", R"({"id": "123456789", "password": "ABCDEF", "signaling_url": null})", false},
      {"array form", R"(["123456789", "ABCDEF", "wss://x/ws"])", true},
      {"duplicate key", R"({"id": "123456789", "id": "123456789", "password": "ABCDEF", "signaling_url": ""})", false},
      {"byte-order mark", "\xEF\xBB\xBF" + stored("123456789", "ABCD"), false},
      {"trailing text", stored("123456789", "ABCD") + " {}", false},
      {"not an object", "\"123456789\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir / "session.json";
    write_file(path, c.content);
    // In every case the file is read through the same path; an accepted file stays unchanged, and
    // a refused one is overwritten with the serialized new session.
    SessionInfo s = load_session(path, kUrl);
    EXPECT_EQ(s.signaling_url, kUrl);
    if (c.accepted) {
      // Used as stored, the stored URL replaced in memory only.
      EXPECT_EQ(read_file(path), c.content);
    } else {
      EXPECT_EQ(read_file(path), session_to_json(s));
    }
  }
}

TEST(SessionStore, MissingFileMakesNewSessionInNewFolder) {
  TempDir dir;
  // Both missing parent folders must be created along with the file.
  auto path = dir / "a" / "b" / "session.json";
  SessionInfo s = load_session(path, kUrl);
  EXPECT_EQ(read_file(path), session_to_json(s));
  // Pins the serialized layout: two-space indent, keys in the order id, password, signaling_url,
  // and no trailing newline.
  EXPECT_EQ(read_file(path),
            "{\n  \"id\": \"" + s.id + "\",\n  \"password\": \"" + s.password + "\",\n  \"signaling_url\": \"" + kUrl +
                "\"\n}");
  // The next start accepts it unchanged.
  EXPECT_EQ(load_session(path, kUrl), s);
}

#ifndef _WIN32
TEST(SessionStore, OnlyASmallRegularFileIsReadAndAnythingElseIsReplaced) {
  TempDir dir;
  auto fifo = dir / "fifo.json";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));  // no writer: reading it would wait for good
  auto big = dir / "big.json";
  // 20 << 20 adds 20 MiB of spaces after valid content, so the refusal comes from the size, not
  // the content.
  write_file(big, stored("123456789", "ABCD") + std::string(20 << 20, ' '));
  for (const auto& path : {fifo, big}) {
    SCOPED_TRACE(path.string());
    SessionInfo s = load_session(path, kUrl);
    // The stored password ABCD must not survive for either path.
    EXPECT_NE(s.password, "ABCD");
    EXPECT_EQ(read_file(path), session_to_json(s));
  }
}
#endif

TEST(SessionStore, UnwritablePathStillGivesSession) {
  TempDir dir;
  write_file(dir / "file", "x");
  // The parent is a regular file, so nothing can be written, yet the returned session must still
  // pass session_acceptable.
  SessionInfo s = load_session(dir / "file" / "session.json", kUrl);
  EXPECT_TRUE(session_acceptable(s));
}

TEST(SessionStore, NewSessionShape) {
  for (int i = 0; i < 200; ++i) {
    SessionInfo s = new_session(kUrl);
    ASSERT_EQ(s.id.size(), 9u);
    EXPECT_EQ(s.id.find_first_not_of("0123456789"), std::string::npos);
    ASSERT_EQ(s.password.size(), 6u);
    EXPECT_EQ(s.password.find_first_not_of(SESSION_PASSWORD_ALPHABET), std::string::npos);
    EXPECT_EQ(s.password.find_first_of("IO01"), std::string::npos);
    EXPECT_EQ(s.signaling_url, kUrl);
  }
}

TEST(SessionStore, DrawsAreUniformAndCoverEverySymbol) {
  std::map<char, int> digits, symbols;
  const int n = 64000;
  for (int i = 0; i < n; ++i) {
    // random_digit returns a string; [0] takes its single character.
    digits[random_digit(thread_rng())[0]]++;
    symbols[random_password_symbol(thread_rng())]++;
  }
  // All 10 digits and all 32 symbols must appear within 64000 draws.
  ASSERT_EQ(digits.size(), 10u);
  ASSERT_EQ(symbols.size(), 32u);
  // Expected 6400 and 2000 per bucket; the bounds are many standard deviations wide.
  for (auto [d, count] : digits) EXPECT_NEAR(count, n / 10, 600) << d;
  for (auto [c, count] : symbols) EXPECT_NEAR(count, n / 32, 400) << c;
}

class ScriptedSource : public RandomSource {
 public:
  // Each next_u32 call takes the front value. The tests supply exactly the values their draws need
  // and afterwards check that the deque is empty.
  explicit ScriptedSource(std::deque<std::uint32_t> v) : values(std::move(v)) {}
  std::uint32_t next_u32() override {
    std::uint32_t v = values.front();
    values.pop_front();
    return v;
  }
  std::deque<std::uint32_t> values;
};

TEST(SessionStore, RejectionSampling) {
  // random_digit: v*10 low half above 2684354559 is drawn again.
  ScriptedSource digits({0xFFFFFFFFu, 0x1999999Au /* low half of 10v = 4: accepted, digit 1 */});
  EXPECT_EQ(random_digit(digits), "1");
  EXPECT_TRUE(digits.values.empty());
  ScriptedSource zero({0});
  // 0 × 10 = 0: the low half is accepted and the high half gives digit 0.
  EXPECT_EQ(random_digit(zero), "0");

  // Password symbol: a 64-bit draw (low half first) with bit 58 set is drawn again; the index is v >> 59.
  ScriptedSource symbols({0, 1u << 26 /* bit 58 */, 0xFFFFFFFFu, 0xF8000000u /* index 31 */});
  // Index 31 maps to '9', the last symbol of SESSION_PASSWORD_ALPHABET.
  EXPECT_EQ(random_password_symbol(symbols), '9');
  EXPECT_TRUE(symbols.values.empty());
}

}  // namespace
}  // namespace quorvel
