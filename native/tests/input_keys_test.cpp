#include <gtest/gtest.h>

#include <map>

#include "common/unicode_case.h"
#include "input/key_records.h"
#include "input/keys.h"

namespace quorvel::input {
namespace {

using platform::InjectKey;
using platform::NamedKey;

TEST(UnicodeLowerCase, FollowsTheFullRulesWhateverTheLocale) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"ENTER", "enter"},       {"ÀÉÎ", "àéî"},     {"İ", "i\xCC\x87"},  // dotted capital I: two characters
               {"ΟΔΟΣ", "οδος"},         {"Σ", "σ"},         {"ΑΣ Β", "ας β"},      // final sigma at a word's end
               {"\xE2\x84\xAA", "k"},     // KELVIN SIGN
               {"ẞ", "ß"},               {"", ""},           {"a\0b", "a"}};
  for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
  EXPECT_EQ(to_lower_full(std::string_view("A\0B", 3)), std::string("a\0b", 3));
}

TEST(MapKey, NamesCharactersAndRejections) {
  struct Named {
    const char* name;
    NamedKey key;
  } named[] = {
      {"Enter", NamedKey::Return},    {"ENTER", NamedKey::Return},      {"return", NamedKey::Return},
      {"Escape", NamedKey::Escape},   {"esc", NamedKey::Escape},        {"Meta", NamedKey::Meta},
      {"Win", NamedKey::Meta},        {"Cmd", NamedKey::Meta},          {"Super", NamedKey::Meta},
      {" ", NamedKey::Space},         {"Space", NamedKey::Space},       {"ArrowUp", NamedKey::Up},
      {"down", NamedKey::Down},       {"ArrowLeft", NamedKey::Left},    {"RIGHT", NamedKey::Right},
      {"F1", NamedKey::F1},           {"f12", NamedKey::F12},           {"Tab", NamedKey::Tab},
      {"Alt", NamedKey::Alt},         {"Del", NamedKey::Delete},        {"Delete", NamedKey::Delete},
      {"End", NamedKey::End},         {"Home", NamedKey::Home},         {"Ctrl", NamedKey::Control},
      {"Control", NamedKey::Control}, {"Shift", NamedKey::Shift},       {"PageUp", NamedKey::PageUp},
      {"PageDown", NamedKey::PageDown}, {"Insert", NamedKey::Insert},   {"CapsLock", NamedKey::CapsLock},
      {"Backspace", NamedKey::Backspace},
      {"BAC\xE2\x84\xAASPACE", NamedKey::Backspace},  // the Kelvin sign lower-cases to k
  };
  for (const auto& n : named) {
    auto r = map_key(n.name);
    ASSERT_TRUE(r.ok()) << n.name;
    EXPECT_EQ(r.value(), InjectKey(n.key)) << n.name;
  }
  struct Char {
    const char* name;
    char32_t c;
  } chars[] = {{"a", U'a'}, {"A", U'A'}, {"é", U'é'}, {"É", U'É'}, {"😀", U'😀'}, {"\t", U'\t'}, {"İ", U'İ'}};
  for (const auto& c : chars) {
    auto r = map_key(c.name);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r.value(), InjectKey(c.c)) << c.name;
  }
  struct Bad {
    const char* name;
    const char* error;
  } bad[] = {{"AltGraph", "unsupported key: altgraph"},
             {"F13", "unsupported key: f13"},
             {"Spacebar", "unsupported key: spacebar"},
             {"", "unsupported key: "},
             {"ab", "unsupported key: ab"},
             {"e\xCC\x81", "unsupported key: e\xCC\x81"},  // two scalar values
             {"ΑΣ", "unsupported key: ας"}};
  for (const auto& b : bad) {
    auto r = map_key(b.name);
    ASSERT_FALSE(r.ok()) << b.name;
    EXPECT_EQ(r.error(), b.error);
  }
  // A huge name: only its start is lower-cased and shown, cut between characters.
  std::string e_acutes;
  for (int i = 0; i < 100000; ++i) e_acutes += "\xC3\x89";  // "É", two bytes each
  struct Long {
    std::string name;
    std::string error;
  } longs[] = {{std::string(10 << 20, 'K'), "unsupported key: " + std::string(64, 'k') + "\u2026"},
               {"X" + e_acutes, "unsupported key: x" + [] {
                  std::string s;
                  for (int i = 0; i < 31; ++i) s += "\xC3\xA9";  // 63 bytes: the 32nd "é" would cross 64
                  return s;
                }() + "\u2026"}};
  for (const auto& l : longs) {
    auto r = map_key(l.name);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), l.error);
  }
}

// A US-like layout: letters and digits by their capital's code, scan codes from a table.
class FakeLayout : public KeyboardLayout {
 public:
  std::optional<std::uint16_t> key_for_char(char16_t u) const override {
    if (u >= u'a' && u <= u'z') return static_cast<std::uint16_t>(u - u'a' + 'A');
    if (u >= u'A' && u <= u'Z') return static_cast<std::uint16_t>(u);
    if (u == u'/') return 0x6F;  // as on the numeric pad: an extended key
    return std::nullopt;
  }
  std::uint32_t scan_code(std::uint16_t vk) const override {
    auto it = scans.find(vk);
    return it == scans.end() ? 0x10 : it->second;
  }
  std::map<std::uint16_t, std::uint32_t> scans{{0x0D, 0x1C}, {0x26, 0xE048}, {0x41, 0x1E}, {0x09, 0x0F}};
};

TEST(KeyRecords, VirtualKeysScanCodesAndUnicode) {
  FakeLayout layout;
  auto records = [&](InjectKey key, bool release) {
    auto r = key_records(key, release, layout);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : std::vector<KeyboardRecord>{};
  };
  using V = std::vector<KeyboardRecord>;
  EXPECT_EQ(records(NamedKey::Return, false), (V{{0x0D, 0x1C, 0}}));
  EXPECT_EQ(records(NamedKey::Return, true), (V{{0x0D, 0x1C, KEY_UP}}));
  EXPECT_EQ(records(NamedKey::Up, true), (V{{0x26, 0xE048, KEY_EXTENDED | KEY_UP}}));
  EXPECT_EQ(records(U'\t', false), (V{{0x09, 0x0F, 0}}));
  EXPECT_EQ(records(U'\n', true), (V{{0x0D, 0x1C, KEY_UP}}));
  EXPECT_EQ(records(U'a', false), (V{{0, 0x1E, KEY_SCANCODE}}));
  EXPECT_EQ(records(U'A', true), (V{{0, 0x1E, KEY_SCANCODE | KEY_UP}}));
  EXPECT_EQ(records(U'/', false), (V{{0, 0x10, KEY_SCANCODE | KEY_EXTENDED}}));
  EXPECT_EQ(records(U'é', false), (V{{0, 0xE9, KEY_UNICODE}}));
  EXPECT_EQ(records(U'😀', true), (V{{0, 0xD83D, KEY_UNICODE | KEY_UP}, {0, 0xDE00, KEY_UNICODE | KEY_UP}}));
  for (const auto& r : records(U'😀', false)) {
    EXPECT_EQ(r.extra_info, 100u);
    EXPECT_EQ(r.time, 0u);
  }

  layout.scans[0x41] = 0x10000;
  auto too_big = key_records(U'a', false, layout);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(), "you tried to simulate invalid input: (result did not fit into u16)");
}

TEST(KeyRecords, VirtualKeyTableAndExtendedSet) {
  std::map<NamedKey, std::uint16_t> expected{
      {NamedKey::Space, 0x20},   {NamedKey::Up, 0x26},       {NamedKey::Down, 0x28},     {NamedKey::Left, 0x25},
      {NamedKey::Right, 0x27},   {NamedKey::F1, 0x70},       {NamedKey::F12, 0x7B},      {NamedKey::Escape, 0x1B},
      {NamedKey::Tab, 0x09},     {NamedKey::Alt, 0x12},      {NamedKey::Meta, 0x5B},     {NamedKey::Delete, 0x2E},
      {NamedKey::End, 0x23},     {NamedKey::Home, 0x24},     {NamedKey::Control, 0x11},  {NamedKey::Return, 0x0D},
      {NamedKey::Shift, 0x10},   {NamedKey::PageUp, 0x21},   {NamedKey::PageDown, 0x22}, {NamedKey::Insert, 0x2D},
      {NamedKey::CapsLock, 0x14}, {NamedKey::Backspace, 0x08}, {NamedKey::F5, 0x74}};
  for (auto [key, vk] : expected) EXPECT_EQ(virtual_key_code(key), vk) << static_cast<int>(key);

  std::vector<int> extended;
  for (int vk = 0; vk < 256; ++vk) {
    if (is_extended_key(static_cast<std::uint16_t>(vk))) extended.push_back(vk);
  }
  EXPECT_EQ(extended, (std::vector<int>{0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x2C, 0x2D, 0x2E, 0x6F, 0x90,
                                        0xA3, 0xA5}));
}

}  // namespace
}  // namespace quorvel::input
