#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>

#include "app/app_state.h"
#include "app/commands/input.h"
#include "input/mouse.h"
#include "input/pointer_worker.h"

namespace quorvel::input {
namespace {

TEST(PointerPacking, ClampsRoundsAndPacks) {
  EXPECT_EQ(pack_position(0.5, 0.25), (std::uint64_t{32768} << 16) | 16384);
  struct Case {
    double v;
    std::uint16_t packed;
  } cases[] = {{1.5, 65535}, {1.0, 65535}, {-0.2, 0}, {0.0, 0}, {-0.0, 0},
               // 0.5 * 65535 = 32767.5: the half goes away from zero
               {0.5, 32768}, {1.0 / 65535, 1}, {0.4999 / 65535, 0}, {1e300, 65535}, {-1e300, 0}};
  for (const auto& c : cases) EXPECT_EQ(pack_coordinate(c.v), c.packed) << c.v;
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

  // The backend turns the coordinate back into the same pixel on any screen.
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

TEST(AbsoluteArithmetic, PositionsInACapturedWindowStayInsideIt) {
  // A 640 x 400 window at (200, 150) on a 1280 x 800 screen.
  const ScreenArea window{200, 150, 640, 400};
  struct Case {
    const char* name;
    ScreenArea area;
    double x, y;
    int px, py;
  } cases[] = {
      {"top-left", window, 0, 0, 200, 150},
      {"bottom-right", window, 1, 1, 839, 549},
      {"middle, halves away from zero", window, 0.5, 0.5, 520, 350},  // 200 + round(319.5)
      {"beyond the picture", window, 1.5, -0.2, 839, 150},
      {"partly off the screen", {-100, 700, 400, 300}, 0, 1, 0, 799},
      {"partly off, on screen", {-100, 700, 400, 300}, 0.5, 0, 100, 700},
      {"wholly off the screen", {2000, 900, 100, 100}, 0.5, 0.5, 1279, 799},
      {"one pixel", {10, 20, 1, 1}, 0.7, 0.2, 10, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = absolute_point_in_area(c.x, c.y, c.area, 1280, 800);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(pixel_from_absolute(p.value().ax, 1280), c.px);
    EXPECT_EQ(pixel_from_absolute(p.value().ay, 800), c.py);
  }
  EXPECT_EQ(absolute_point_in_area(0, 0, window, 1, 800).error(), "invalid screen size");

  // The cell's word: 0 is none; what fits comes back as it went in.
  EXPECT_EQ(pack_area({}), 0u);
  EXPECT_EQ(unpack_area(0), std::nullopt);
  for (ScreenArea a : {window, ScreenArea{-100, -32768, 1, 65535}, ScreenArea{32767, 0, 7680, 4320}}) {
    auto back = unpack_area(pack_area(a));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::tie(back->left, back->top, back->width, back->height), std::tie(a.left, a.top, a.width, a.height));
  }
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

TEST(MouseButtons, NamesInAnyCase) {
  struct Case {
    const char* name;
    bool down;
    std::uint32_t flags;
  } cases[] = {{"left", true, 0x0002},   {"LEFT", false, 0x0004}, {"Right", true, 0x0008},
               {"right", false, 0x0010}, {"MIDDLE", true, 0x0020}, {"middle", false, 0x0040}};
  for (const auto& c : cases) {
    auto r = mouse_button_flags(c.name, c.down);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r.value(), c.flags) << c.name;
  }
  struct Bad {
    const char* name;
    const char* error;
  } bad[] = {{"back", "unknown mouse button: back"},
             {"BACK", "unknown mouse button: back"},
             {"", "unknown mouse button: "},
             {"left ", "unknown mouse button: left "},
             {"ÉCRAN", "unknown mouse button: écran"}};
  for (const auto& b : bad) {
    auto r = mouse_button_flags(b.name, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), b.error);
  }
}

std::vector<std::pair<double, double>> g_moves;
void record_move(double x, double y) { g_moves.emplace_back(x, y); }

AppState new_state() { return AppState("https://api.example", SessionInfo{}, DeviceIdentity{}); }

TEST(PointerWorkerTurn, TakesTheNewestTargetOnceAndSkipsRepeats) {
  g_moves.clear();
  AppState state = new_state();
  InputCells& cells = *state.input;
  std::uint64_t last = NO_POINTER_TARGET;
  EXPECT_EQ(take_pointer_target(cells, last, record_move), last);  // nothing pending
  EXPECT_TRUE(g_moves.empty());

  ASSERT_TRUE(commands::set_pointer(state, 0.1, 0.1).ok());
  ASSERT_TRUE(commands::set_pointer(state, 0.5, 0.25).ok());
  last = take_pointer_target(cells, last, record_move);
  EXPECT_EQ(last, pack_position(0.5, 0.25));
  ASSERT_EQ(g_moves.size(), 1u);
  EXPECT_EQ(g_moves[0].first, 32768.0 / 65535);
  EXPECT_EQ(g_moves[0].second, 16384.0 / 65535);
  EXPECT_FALSE(cells.POINTER_PENDING);

  ASSERT_TRUE(commands::set_pointer(state, 0.5, 0.25).ok());  // the same position again
  last = take_pointer_target(cells, last, record_move);
  EXPECT_EQ(g_moves.size(), 1u);

  // The first target of a new worker is applied even when it is 0, 0.
  ASSERT_TRUE(commands::set_pointer(state, -1, -1).ok());
  EXPECT_EQ(take_pointer_target(cells, NO_POINTER_TARGET, record_move), 0u);
  EXPECT_EQ(g_moves.size(), 2u);
}

std::atomic<int> g_pauses{0};
std::atomic<int> g_worker_moves{0};

TEST(PointerWorker, SleepsWithNothingPendingWakesForATargetAndEndsWhenStopped) {
  AppState state = new_state();
  InputCells& cells = *state.input;
  cells.POINTER_WORKER_ACTIVE = true;
  // pauses that take no time: a worker turning on an empty cell would turn
  // thousands of times while the test waits
  std::thread worker([&cells] {
    pointer_worker_loop(cells, [](double, double) { g_worker_moves.fetch_add(1); }, [] { g_pauses.fetch_add(1); });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(g_pauses.load(), 2);
  EXPECT_EQ(g_worker_moves.load(), 0);

  ASSERT_TRUE(commands::set_pointer(state, 0.3, 0.6).ok());
  for (int i = 0; i < 500 && g_worker_moves.load() == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(g_worker_moves.load(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(g_pauses.load(), 4);

  stop_pointer_worker(cells);
  worker.join();  // a sleeping worker wakes and ends
  EXPECT_FALSE(cells.POINTER_WORKER_ACTIVE.load());
}

}  // namespace
}  // namespace quorvel::input
