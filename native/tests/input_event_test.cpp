#include "input/input_event.h"

#include <gtest/gtest.h>

namespace quorvel::input {
namespace {

Json parse(const std::string& text) {
  auto r = parse_json_strict(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? r.value() : Json();
}

std::string error_of(const std::string& text) {
  auto r = deserialize_input_event(parse(text));
  return r.ok() ? std::string("<read>") : r.error();
}

TEST(InputEventReader, RejectsWithExactTexts) {
  const std::string kTags =
      "expected one of `mouse_move`, `mouse_down`, `mouse_up`, `mouse_click`, `mouse_scroll`, `key_down`, `key_up`";
  struct Case {
    const char* json;
    std::string error;
  } cases[] = {
      // not an object or a list
      {R"("hi")", "invalid type: string \"hi\", expected internally tagged enum InputEvent"},
      {R"(null)", "invalid type: null, expected internally tagged enum InputEvent"},
      {R"(true)", "invalid type: boolean `true`, expected internally tagged enum InputEvent"},
      {R"(-7)", "invalid type: integer `-7`, expected internally tagged enum InputEvent"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected internally tagged enum InputEvent"},
      // tag
      {R"({})", "missing field `type`"},
      {R"({"x": 1})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"({"type": 5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"type": null})", "invalid type: null, expected variant identifier"},
      {R"({"type": ["mouse_move"]})", "invalid type: sequence, expected variant identifier"},
      {R"({"type": {}})", "invalid type: map, expected variant identifier"},
      {R"([false])", "invalid type: boolean `false`, expected variant identifier"},
      {R"({"type": "Mouse_Move", "x": 1, "y": 2})", "unknown variant `Mouse_Move`, " + kTags},
      {R"({"type": ""})", "unknown variant ``, " + kTags},
      {R"({"type": "mouse_move "})", "unknown variant `mouse_move `, " + kTags},
      // missing fields, first required one in field order
      {R"({"type": "mouse_move", "y": 0.5})", "missing field `x`"},
      {R"({"type": "mouse_move", "x": 0.5})", "missing field `y`"},
      {R"({"type": "mouse_down", "x": 0.5, "y": 0.5})", "missing field `button`"},
      {R"({"type": "mouse_click"})", "missing field `button`"},
      {R"({"type": "mouse_scroll"})", "missing field `dx`"},
      {R"({"type": "mouse_scroll", "dx": 1})", "missing field `dy`"},
      {R"({"type": "key_down"})", "missing field `key`"},
      {R"({"type": "key_up", "Key": "a"})", "missing field `key`"},
      // field readers
      {R"({"type": "mouse_move", "x": "a", "y": "b"})", "invalid type: string \"a\", expected f64"},
      {R"({"type": "mouse_move", "x": null, "y": 1})", "invalid type: null, expected f64"},
      {R"({"type": "mouse_down", "button": "left", "x": "0.5"})", "invalid type: string \"0.5\", expected f64"},
      {R"({"type": "mouse_down", "button": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"type": "key_down", "key": null})", "invalid type: null, expected a string"},
      {R"({"type": "key_down", "key": {"a": 1}})", "invalid type: map, expected a string"},
      {R"({"type": "mouse_scroll", "dx": 0, "dy": 1.0})", "invalid type: floating point `1.0`, expected i32"},
      {R"({"type": "mouse_scroll", "dx": 2e0, "dy": 1})", "invalid type: floating point `2.0`, expected i32"},
      {R"({"type": "mouse_scroll", "dx": 0, "dy": 3000000000})", "invalid value: integer `3000000000`, expected i32"},
      {R"({"type": "mouse_scroll", "dx": -2147483649, "dy": 0})",
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"type": "mouse_scroll", "dx": 18446744073709551615, "dy": 0})",
       "invalid value: integer `18446744073709551615`, expected i32"},
      {R"({"type": "mouse_scroll", "dx": "1", "dy": 0})", "invalid type: string \"1\", expected i32"},
      {R"({"type": "mouse_scroll", "dx": true, "dy": 0})", "invalid type: boolean `true`, expected i32"},
      // keys are read in ascending order: "dx" before "dy", "button" before "x"
      {R"({"type": "mouse_scroll", "dy": "b", "dx": "a"})", "invalid type: string \"a\", expected i32"},
      {R"({"type": "mouse_down", "x": "p", "button": 7})", "invalid type: integer `7`, expected a string"},
      // a field error wins over a missing field
      {R"({"type": "mouse_move", "y": "q"})", "invalid type: string \"q\", expected f64"},
      // list form
      {R"(["mouse_down", "left"])", "invalid length 1, expected struct variant InputEvent::MouseDown with 3 elements"},
      {R"(["mouse_move", 0.1])", "invalid length 1, expected struct variant InputEvent::MouseMove with 2 elements"},
      {R"(["mouse_move"])", "invalid length 0, expected struct variant InputEvent::MouseMove with 2 elements"},
      {R"(["mouse_up"])", "invalid length 0, expected struct variant InputEvent::MouseUp with 3 elements"},
      {R"(["mouse_click"])", "invalid length 0, expected struct variant InputEvent::MouseClick with 1 element"},
      {R"(["mouse_scroll", 1])", "invalid length 1, expected struct variant InputEvent::MouseScroll with 2 elements"},
      {R"(["key_down"])", "invalid length 0, expected struct variant InputEvent::KeyDown with 1 element"},
      {R"(["key_up"])", "invalid length 0, expected struct variant InputEvent::KeyUp with 1 element"},
      {R"(["mouse_move", 0.1, 0.2, 0.3])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["key_up", "a", "b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["mouse_down", "left", null, null, null, null])", "invalid length 5, expected 3 elements in sequence"},
      {R"(["mouse_move", "a", 0.2, 0.3])", "invalid type: string \"a\", expected f64"},
      {R"(["mouse_down", 5])", "invalid type: integer `5`, expected a string"},
      {R"(["nope", 1])", "unknown variant `nope`, " + kTags},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.json), c.error) << c.json;
}

TEST(InputEventReader, ReadsEveryVariantInBothForms) {
  auto move = deserialize_input_event(parse(R"({"y": 0, "type": "mouse_move", "x": 1, "extra": [1, {}]})"));
  ASSERT_TRUE(move.ok()) << move.error();
  auto& m = std::get<MouseMove>(move.value());
  EXPECT_EQ(m.x, 1.0);
  EXPECT_EQ(m.y, 0.0);

  auto down = deserialize_input_event(parse(R"({"type": "mouse_down", "button": "left"})"));
  ASSERT_TRUE(down.ok());
  EXPECT_EQ(std::get<MouseDown>(down.value()).button, "left");
  EXPECT_FALSE(std::get<MouseDown>(down.value()).x);
  EXPECT_FALSE(std::get<MouseDown>(down.value()).y);

  auto half = deserialize_input_event(parse(R"({"type": "mouse_down", "button": "left", "x": 0.5, "y": null})"));
  ASSERT_TRUE(half.ok());
  EXPECT_EQ(std::get<MouseDown>(half.value()).x, 0.5);
  EXPECT_FALSE(std::get<MouseDown>(half.value()).y);

  auto up = deserialize_input_event(parse(R"({"type": "mouse_up", "button": "RIGHT", "y": 1e-3})"));
  ASSERT_TRUE(up.ok());
  EXPECT_EQ(std::get<MouseUp>(up.value()).button, "RIGHT");
  EXPECT_FALSE(std::get<MouseUp>(up.value()).x);
  EXPECT_EQ(std::get<MouseUp>(up.value()).y, 1e-3);

  auto listed = deserialize_input_event(parse(R"(["mouse_down", "left", null, null])"));
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_FALSE(std::get<MouseDown>(listed.value()).x);

  auto listed_pos = deserialize_input_event(parse(R"(["mouse_up", "middle", -0.25, 2])"));
  ASSERT_TRUE(listed_pos.ok());
  EXPECT_EQ(std::get<MouseUp>(listed_pos.value()).x, -0.25);
  EXPECT_EQ(std::get<MouseUp>(listed_pos.value()).y, 2.0);

  auto click = deserialize_input_event(parse(R"(["mouse_click", "x"])"));
  ASSERT_TRUE(click.ok());
  EXPECT_EQ(std::get<MouseClick>(click.value()).button, "x");

  auto scroll = deserialize_input_event(parse(R"({"type": "mouse_scroll", "dx": -2147483648, "dy": 2147483647})"));
  ASSERT_TRUE(scroll.ok()) << scroll.error();
  EXPECT_EQ(std::get<MouseScroll>(scroll.value()).dx, INT32_MIN);
  EXPECT_EQ(std::get<MouseScroll>(scroll.value()).dy, INT32_MAX);

  auto key = deserialize_input_event(parse(R"(["key_down", "é"])"));
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(std::get<KeyDown>(key.value()).key, "é");
  auto key_up = deserialize_input_event(parse(R"({"type": "key_up", "key": "", "x": "ignored"})"));
  ASSERT_TRUE(key_up.ok());
  EXPECT_EQ(std::get<KeyUp>(key_up.value()).key, "");
}

TEST(InputEventReader, TagReaderTakesOnlyTheSevenNames) {
  const char* names[] = {"mouse_move", "mouse_down", "mouse_up", "mouse_click", "mouse_scroll", "key_down", "key_up"};
  for (int i = 0; i < 7; ++i) {
    auto r = deserialize_input_event_tag(Json(names[i]));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(static_cast<int>(r.value()), i);
  }
  EXPECT_FALSE(deserialize_input_event_tag(Json("MOUSE_MOVE")).ok());
}

TEST(DescribeJsonValue, NamesValuesAsTheReaderReports) {
  struct Case {
    Json value;
    const char* text;
  } cases[] = {
      {Json(nullptr), "null"},
      {Json(false), "boolean `false`"},
      {Json(5), "integer `5`"},
      {Json(-5), "integer `-5`"},
      {Json(5u), "integer `5`"},
      {Json(1.0), "floating point `1.0`"},
      {Json(-0.0), "floating point `-0.0`"},
      {Json(0.1), "floating point `0.1`"},
      {Json(1e21), "floating point `1000000000000000000000.0`"},
      {Json(1e-7), "floating point `0.0000001`"},
      {Json("a\"b\\c\nd\te\r\x01\x7f"), "string \"a\\\"b\\\\c\\nd\\te\\r\\u{1}\\u{7f}\""},
      {Json(std::string("nul\0", 4)), "string \"nul\\0\""},
      {Json("é😀"), "string \"é😀\""},
      {Json(std::string("\xff")), "string \"\xEF\xBF\xBD\""},
      {Json::array(), "sequence"},
      {Json::object(), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_json_value(c.value), c.text) << c.value.dump();
}

}  // namespace
}  // namespace quorvel::input
