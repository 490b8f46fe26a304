#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/unicode_case.h"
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

// Presses and releases nothing; writes down what it was asked.
class RecordingKeyboard : public platform::KeyboardInjector {
 public:
  explicit RecordingKeyboard(std::vector<std::pair<bool, InjectKey>>& log) : log_(log) {}
  Result<void> press(const InjectKey& key) override {
    log_.emplace_back(true, key);
    return {};
  }
  Result<void> release(const InjectKey& key) override {
    log_.emplace_back(false, key);
    return {};
  }

 private:
  std::vector<std::pair<bool, InjectKey>>& log_;
};

// A viewer can press any of a million characters and never release them:
// the host keeps only a keyboard's worth held and lets go of them all at the end.
TEST(HeldKeys, AtMostAKeyboardsWorthIsHeldAndAllOfItLetGo) {
  InputCells cells;
  std::vector<std::pair<bool, InjectKey>> log;
  cells.INPUT_INJECTOR.lock()->injector = std::make_unique<RecordingKeyboard>(log);
  const auto cjk = [](int i) {
    const char32_t c = U'\u4E00' + static_cast<char32_t>(i);
    return std::string{static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (c & 0x3F))};
  };
  const auto held = [&] { return cells.INPUT_INJECTOR.lock()->held_keys; };

  ASSERT_TRUE(inject_key(cells, "Control", true).ok());
  ASSERT_TRUE(inject_key(cells, "ctrl", true).ok());  // the same key again is held once
  ASSERT_TRUE(inject_key(cells, "a", true).ok());
  ASSERT_TRUE(inject_key(cells, "a", false).ok());
  EXPECT_EQ(held(), (std::vector<InjectKey>{NamedKey::Control}));

  constexpr int kPressed = 5000;
  for (int i = 0; i < kPressed; ++i) ASSERT_TRUE(inject_key(cells, cjk(i), true).ok());
  // Past the cap, each new key lets go of the one held longest, Control first.
  std::vector<InjectKey> newest;
  for (int i = kPressed - static_cast<int>(HELD_KEYS_MAX); i < kPressed; ++i) newest.emplace_back(U'\u4E00' + static_cast<char32_t>(i));
  EXPECT_EQ(held(), newest);
  const auto releases = [&] {
    std::vector<InjectKey> r;
    for (const auto& [down, key] : log) {
      if (!down) r.push_back(key);
    }
    return r;
  };
  ASSERT_EQ(releases().size(), 1 + kPressed + 1 - HELD_KEYS_MAX);
  EXPECT_EQ(releases()[1], InjectKey(NamedKey::Control));
  EXPECT_EQ(releases()[2], InjectKey(U'\u4E00'));

  // At the end, the rest goes, newest first.
  log.clear();
  release_held_keys(cells);
  EXPECT_EQ(releases(), std::vector<InjectKey>(newest.rbegin(), newest.rend()));
  EXPECT_TRUE(held().empty());
}

}  // namespace
}  // namespace quorvel::input
