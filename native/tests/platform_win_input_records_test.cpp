// The arithmetic of pointer moves that every backend shares, and the records
// of the Windows input call, checked in every build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/pointer_pixel.h"
#include "platform/win_input_records.h"

namespace quorvel::platform {
namespace {

// How Windows reads the records: the pixel an absolute coordinate lands on
// across `size` pixels (coordinates outside 0..65535 land on the edge) ...
std::int32_t pixel_from_absolute(std::int32_t a, int size) {
  if (size < 2) return 0;
  std::int64_t c = std::clamp<std::int64_t>(a, 0, 65535);
  return static_cast<std::int32_t>((c * (size - 1) + 32767) / 65535);
}

// ... and the whole steps in a wheel amount, at most `max_steps`.
std::int32_t wheel_steps(std::int32_t amount, std::int32_t max_steps) {
  std::int64_t steps = std::abs(static_cast<std::int64_t>(amount)) / 120;
  return static_cast<std::int32_t>(std::min<std::int64_t>(steps, max_steps));
}

TEST(AbsoluteArithmetic, MatchesTheExamplesAndInvertsForEveryPixel) {
  auto at = [](double x, double y, int w, int h) {
    auto r = absolute_point(x, y, w, h);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : AbsolutePoint{-1, -1};
  };
  EXPECT_EQ(at(0.5, 0, 1920, 1080).ax, 32785);
  EXPECT_EQ(at(1, 1, 1920, 1080).ax, 65535);
  EXPECT_EQ(at(1, 1, 1920, 1080).ay, 65535);
  EXPECT_EQ(at(0.25, 0, 2560, 1440).ax, 16390);
  EXPECT_EQ(at(1.5, -0.2, 1920, 1080).ax, 65535);  // clamped to the edges
  EXPECT_EQ(at(1.5, -0.2, 1920, 1080).ay, 0);
  EXPECT_EQ(at(0.5, 0.5, 2, 2).ax, 65535);  // px = round(0.5) = 1

  for (int w : {1, 0, -5}) {
    auto r = absolute_point(0.5, 0.5, w, 1080);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid screen size");
    EXPECT_FALSE(absolute_point(0.5, 0.5, 1920, w).ok());
  }

  // Windows turns the coordinate back into the same pixel on any screen.
  for (int size : {2, 3, 800, 1080, 1280, 1920, 2560, 7680, 65535, 65536}) {
    for (int px = 0; px < size; px += (size > 4000 ? 7 : 1)) {
      auto p = absolute_point(static_cast<double>(px) / (size - 1), 0, size, 2);
      ASSERT_TRUE(p.ok());
      ASSERT_EQ(pixel_from_absolute(p.value().ax, size), px) << size;
    }
  }
  EXPECT_EQ(pixel_from_absolute(-5, 1280), 0);
  EXPECT_EQ(pixel_from_absolute(70000, 1280), 1279);
}

TEST(WheelArithmetic, SaturatesAndCountsSteps) {
  EXPECT_EQ(wheel_amount(-3), -360);  // dy = 3 scrolls down
  EXPECT_EQ(wheel_amount(-2), -240);
  EXPECT_EQ(wheel_amount(-20000000), INT32_MIN);
  EXPECT_EQ(wheel_amount(20000000), INT32_MAX);
  EXPECT_EQ(wheel_amount(-std::int64_t{INT32_MIN}), INT32_MAX);  // dy = INT32_MIN
  EXPECT_EQ(wheel_amount(INT32_MIN), INT32_MIN);
  EXPECT_EQ(wheel_steps(-360, 1000), 3);
  EXPECT_EQ(wheel_steps(119, 1000), 0);
  EXPECT_EQ(wheel_steps(INT32_MIN, 1000), 1000);
  EXPECT_EQ(wheel_steps(INT32_MIN, INT32_MAX), 17895697);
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
}  // namespace quorvel::platform
