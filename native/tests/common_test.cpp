#include <gtest/gtest.h>

#include "common/json_util.h"
#include "common/utf8.h"

namespace quorvel {
namespace {

TEST(Utf8, ValidityAndLossyDecoding) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"plain", true, "plain"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"a\xff" "b", false, "a\xef\xbf\xbd" "b"},
      {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},       // overlong
      {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xe2\x82", false, "\xef\xbf\xbd\xef\xbf\xbd"},      // truncated
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

TEST(StrictJson, RefusesWhatTheLibraryWouldAccept) {
  EXPECT_TRUE(parse_json_strict(" {\"a\": {\"b\": 1}, \"b\": [1, {\"b\": 2}]}\r\n\t"));
  const char* bad[] = {
      "{\"a\": 1, \"a\": 1}",
      "{\"x\": {\"a\": 1, \"a\": 2}}",
      "\xEF\xBB\xBF{}",
      "{} x",
      "",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_json_strict(text)) << text;
  auto dup = parse_json_strict("{\"a\": 1, \"a\": 1}");
  EXPECT_NE(dup.error().find("duplicate field `a`"), std::string::npos);
  auto syntax = parse_json_strict("{\n  \"a\": }");
  EXPECT_NE(syntax.error().find("line 2"), std::string::npos) << syntax.error();
}

TEST(JsonDescription, NamesEachKind) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-7", "integer `-7`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.0", "floating point `1.0`"},
      {"2e0", "floating point `2.0`"},
      {"1.5", "floating point `1.5`"},
      {"0.1", "floating point `0.1`"},
      {"-0.25", "floating point `-0.25`"},
      {"1e20", "floating point `100000000000000000000.0`"},
      {"\"a\\\"b\"", "string \"a\\\"b\""},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_json_value(Json::parse(c.json)), c.text) << c.json;
}

}  // namespace
}  // namespace quorvel
