/*
 * Tests the URL parser against the shared web platform case file, Punycode encoding and decoding,
 * and the parser's error messages for text that is not an absolute URL. load_cases reads the JSON
 * under QUORVEL_SOURCE_DIR, or the current folder, after rewriting lone surrogate escapes. Each
 * case is judged by comparing ten fields joined with " | " by describe against the expected fields
 * joined the same way.
 */
#include "net/url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "common/json_util.h"
#include "common/punycode.h"
#include "support/test_support.h"

namespace quorvel::net {
namespace {

Json load_cases() {
  const char* root = std::getenv("QUORVEL_SOURCE_DIR");
  std::filesystem::path file = std::filesystem::path(root ? root : ".") / "native/tests/data/urltestdata.json";
  std::string text = test::read_file(file);
  // The file holds lone surrogates, which a browser turns into U+FFFD before parsing.
  auto is_high = [&](std::size_t i) {
    return text.compare(i, 2, "\\u") == 0 && i + 6 <= text.size() && (text[i + 2] | 0x20) == 'd' &&
           std::string("89abAB").find(text[i + 3]) != std::string::npos;
  };
  auto is_low = [&](std::size_t i) {
    return text.compare(i, 2, "\\u") == 0 && i + 6 <= text.size() && (text[i + 2] | 0x20) == 'd' &&
           std::string("cdefCDEF").find(text[i + 3]) != std::string::npos;
  };
  // An escaped backslash is stepped over so the u after it is not read as an escape; a valid pair
  // is skipped whole (11 here plus the loop's 1 is 12 characters); a lone half is replaced by an
  // escape of equal length, so later indices stay valid.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && text.compare(i, 2, "\\\\") == 0) {
      ++i;  // an escaped backslash, not the start of an escape
    } else if (is_high(i) && is_low(i + 6)) {
      i += 11;
    } else if (is_high(i) || is_low(i)) {
      text.replace(i, 6, "\\uFFFD");
    }
  }
  return Json::parse(text);
}

std::string describe(const Url& u) {
  return u.href() + " | " + u.protocol() + " | " + u.username + " | " + u.password + " | " + u.host_and_port() +
         " | " + u.hostname() + " | " + u.port_text() + " | " + u.pathname() + " | " + u.search() + " | " + u.hash();
}

TEST(UrlParser, MeetsTheSharedWebPlatformCases) {
  Json cases = load_cases();
  ASSERT_TRUE(cases.is_array());
  int total = 0, passed = 0;
  for (const auto& c : cases) {
    // Entries that are not objects are skipped and not counted.
    if (!c.is_object()) continue;
    ++total;
    const std::string input = c["input"];
    std::optional<Url> base;
    bool base_failed = false;
    if (!c["base"].is_null()) {
      auto b = parse_url(c["base"].get<std::string>());
      if (b) base = b.value();
      else base_failed = true;
    }
    std::string problem;
    // When a failure is expected, a base that itself fails to parse counts as a pass.
    if (c.value("failure", false)) {
      if (!base_failed) {
        auto u = parse_url(input, base ? &*base : nullptr);
        if (u) problem = "parsed but should fail: " + u.value().href();
      }
    } else if (base_failed) {
      problem = "base did not parse";
    } else {
      auto u = parse_url(input, base ? &*base : nullptr);
      if (!u) {
        problem = "failed: " + u.error();
      } else {
        const Url& v = u.value();
        std::string expected = c["href"].get<std::string>() + " | " + c["protocol"].get<std::string>() + " | " +
                               c["username"].get<std::string>() + " | " + c["password"].get<std::string>() + " | " +
                               c["host"].get<std::string>() + " | " + c["hostname"].get<std::string>() + " | " +
                               c["port"].get<std::string>() + " | " + c["pathname"].get<std::string>() + " | " +
                               c["search"].get<std::string>() + " | " + c["hash"].get<std::string>();
        if (describe(v) != expected) problem = "got " + describe(v) + "\n  want " + expected;
        // The written form reads back as itself.
        auto again = parse_url(v.href());
        // The round-trip check runs only when the fields already match.
        if (problem.empty() && (!again || again.value().href() != v.href())) problem = "href does not read back";
      }
    }
    if (problem.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << "input " << Json(input).dump() << " base " << c["base"].dump() << ": " << problem;
    }
  }
  std::cout << "URL cases: " << passed << " of " << total << " pass\n";
  // The data must hold more than 500 cases, so an empty or wrong file fails.
  EXPECT_GT(total, 500);
}

TEST(Punycode, KnownLabelsBothWaysAndBrokenInput) {
  // A label with no non-ASCII code points gets a trailing hyphen, and a code point beyond the
  // basic plane must also round-trip.
  const std::pair<std::u32string, std::string> cases[] = {
      {U"b\u00FCcher", "bcher-kva"},
      {U"fa\u00DF", "fa-hia"},
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},  // RFC 3492 sample (A)
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},  // sample (B)
      {U"abc", "abc-"},
      {U"\U0001F600", "e28h"},
  };
  for (const auto& [unicode, ascii] : cases) {
    EXPECT_EQ(punycode_encode(unicode), ascii);
    EXPECT_EQ(punycode_decode(ascii), unicode) << ascii;
  }
  // Refused: a character outside the Punycode alphabet, an encoding cut short, a long run of
  // digits, and non-ASCII bytes.
  for (const char* broken : {"ab$c", "bcher-kv", "99999999999", "b\xC3\xBC-kva"}) {
    EXPECT_EQ(punycode_decode(broken), std::nullopt) << broken;
  }
}

TEST(UrlParser, NamesWhyATextIsNotAnAbsoluteUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.example", "relative URL without a base"},
      {"/path/only", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://user@/x", "empty host"},
      {"http://a.example:99999/", "invalid port number"},
      {"http://a b/", "invalid domain character"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
  };
  // Each message is compared exactly, not as a prefix.
  for (const auto& [input, message] : cases) {
    auto u = parse_url(input);
    ASSERT_FALSE(u) << input;
    EXPECT_EQ(u.error(), message) << input;
  }
}

}  // namespace
}  // namespace quorvel::net
