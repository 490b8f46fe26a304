/*
 * Checks the shared UTF-8 and strict JSON helpers against fixed tables of inputs. One case per row
 * is run and the row's index shows up in the failure message. Validation and lossy decoding are
 * compared on the same bytes. Strict parsing is checked for what it refuses, for its size and
 * depth limits and for its error text. describe_json_value is checked for the wording it gives
 * each JSON kind, which error messages elsewhere embed.
 */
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
  // Each invalid row fixes how many replacement sequences the lossy decoder emits, so any change
  // in how bad bytes are grouped shows up here.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

TEST(StrictJson, RefusesWhatTheLibraryWouldAccept) {
  // Surrounding whitespace, including CR, LF and tab, is accepted, and a key may repeat across
  // different objects; only a repeat inside one object is refused.
  EXPECT_TRUE(parse_json_strict(" {\"a\": {\"b\": 1}, \"b\": [1, {\"b\": 2}]}\r\n\t"));
  const char* bad[] = {
      "{\"a\": 1, \"a\": 1}",
      "{\"x\": {\"a\": 1, \"a\": 2}}",
      "\xEF\xBB\xBF{}",
      "{} x",
      "",
  };
  // Refused inputs include a duplicate key even with an equal value, a duplicate inside a nested
  // object, bytes before the value, trailing text and empty input.
  for (const char* text : bad) EXPECT_FALSE(parse_json_strict(text)) << text;
  auto dup = parse_json_strict("{\"a\": 1, \"a\": 1}");
  EXPECT_NE(dup.error().find("duplicate field `a`"), std::string::npos);
  auto syntax = parse_json_strict("{\n  \"a\": }");
  // The bad token sits after the newline, so the error must report the second line.
  EXPECT_NE(syntax.error().find("line 2"), std::string::npos) << syntax.error();
}

TEST(StrictJson, BoundsSizeAndNesting) {
  // `depth` opening characters, `size` filling ones, `depth` closing ones.
  auto text = [](std::size_t depth, char open, char fill, std::size_t size, char close) {
    std::string s(depth, open);
    s.append(size, fill);
    s.append(depth, close);
    return s;
  };
  // 1 + 98 + 1 = 100 bytes, exactly the size limit in the rows that use it.
  const std::string long_text = text(1, '"', 'x', 98, '"');  // 100 bytes
  struct Case {
    const char* name;
    std::string text;
    // Built as {size, depth}, as the error texts show: {100, 3} means 100 bytes and 3 levels.
    JsonLimits limits;
    std::string error;  // empty: parses
  } cases[] = {
      {"arrays at the depth limit", text(64, '[', ' ', 0, ']'), FILE_JSON_LIMITS, ""},
      {"arrays one deeper", text(65, '[', ' ', 0, ']'), FILE_JSON_LIMITS, "JSON nested deeper than 64 levels"},
      {"objects one deeper", "{\"a\": {\"b\": {\"c\": {}}}}", {100, 3}, "JSON nested deeper than 3 levels"},
      {"mixed nesting one deeper", "{\"a\": [{\"b\": []}]}", {100, 3}, "JSON nested deeper than 3 levels"},
      {"mixed nesting at the limit", "{\"a\": [{\"b\": 1}]}", {100, 3}, ""},
      {"a crash-sized message", text(300000, '[', ' ', 0, ']'), {1024 * 1024, 64}, "JSON nested deeper than 64 levels"},
      {"text at the size limit", long_text, {100, 64}, ""},
      {"text one byte longer", text(1, '"', 'x', 99, '"'), {100, 64}, "JSON text of 101 bytes is longer than 100 bytes"},
      {"files are bounded at 1 MiB", text(1, '[', ' ', 1024 * 1024, ']'), FILE_JSON_LIMITS,
       "JSON text of 1048578 bytes is longer than 1048576 bytes"},
  };
  // The mixed rows count arrays and objects alike: object, array, object, array is 4 levels and is
  // refused at 3, while object, array, object with a scalar is 3 and passes. The 300000-deep row
  // is 600000 bytes, under its 1 MiB size limit, so only the depth rule can refuse it. Its message
  // names the limit, not the actual depth. For the last row, 1 + 1048576 + 1 = 1048578 bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_json_strict(c.text, c.limits);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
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
  // Floating values always print with a decimal point, even from exponent form, so 2e0 gives 2.0
  // and 1e20 prints every digit followed by .0. Integers reach the full unsigned 64-bit range.
  for (const auto& c : cases) EXPECT_EQ(describe_json_value(Json::parse(c.json)), c.text) << c.json;
}

}  // namespace
}  // namespace quorvel
