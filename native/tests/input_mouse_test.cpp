#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <tuple>

#include "app/app_state.h"
#include "app/commands/input.h"
#include "input/mouse.h"
#include "input/pointer_worker.h"
#include "platform/win_input_records.h"
#include "support/fake_app_handle.h"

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

TEST(MouseButtons, NamesInAnyCase) {
  struct Case {
    const char* name;
    bool down;
    std::uint32_t flags;
  } cases[] = {{"left", true, 0x0002},   {"LEFT", false, 0x0004}, {"Right", true, 0x0008},
               {"right", false, 0x0010}, {"MIDDLE", true, 0x0020}, {"middle", false, 0x0040}};
  // Named buttons, as the Windows records carry them.
  for (const auto& c : cases) {
    auto r = mouse_button(c.name);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(platform::mouse_button_flags(r.value(), c.down), c.flags) << c.name;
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
    auto r = mouse_button(b.name);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), b.error);
  }
}

std::vector<std::pair<double, double>> g_moves;
void record_move(double x, double y) { g_moves.emplace_back(x, y); }

test::FakeAppHandle g_app;  // no site window

AppState new_state() { return AppState("https://api.example", SessionInfo{}, DeviceIdentity{}); }

TEST(PointerWorkerTurn, TakesTheNewestTargetOnceAndSkipsRepeats) {
  g_moves.clear();
  AppState state = new_state();
  InputCells& cells = *state.input;
  std::uint64_t last = NO_POINTER_TARGET;
  EXPECT_EQ(take_pointer_target(cells, last, record_move), last);  // nothing pending
  EXPECT_TRUE(g_moves.empty());

  ASSERT_TRUE(commands::set_pointer(state, g_app, 0.1, 0.1).ok());
  ASSERT_TRUE(commands::set_pointer(state, g_app, 0.5, 0.25).ok());
  last = take_pointer_target(cells, last, record_move);
  EXPECT_EQ(last, pack_position(0.5, 0.25));
  ASSERT_EQ(g_moves.size(), 1u);
  EXPECT_EQ(g_moves[0].first, 32768.0 / 65535);
  EXPECT_EQ(g_moves[0].second, 16384.0 / 65535);
  EXPECT_FALSE(cells.POINTER_PENDING);

  ASSERT_TRUE(commands::set_pointer(state, g_app, 0.5, 0.25).ok());  // the same position again
  last = take_pointer_target(cells, last, record_move);
  EXPECT_EQ(g_moves.size(), 1u);

  // The first target of a new worker is applied even when it is 0, 0.
  ASSERT_TRUE(commands::set_pointer(state, g_app, -1, -1).ok());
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

  ASSERT_TRUE(commands::set_pointer(state, g_app, 0.3, 0.6).ok());
  for (int i = 0; i < 500 && g_worker_moves.load() == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(g_worker_moves.load(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(g_pauses.load(), 4);

  stop_pointer_worker(cells);
  worker.join();  // a sleeping worker wakes and ends
  EXPECT_FALSE(cells.POINTER_WORKER_ACTIVE.load());
}

// A target stored as the worker goes to sleep, and a stop, always wake it:
// many rounds, each racing the worker's way into its sleep.
TEST(PointerWorker, EveryTargetAndStopWakesTheWorker) {
  constexpr int kRounds = 300;
  const auto within = [](const auto& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return done();
  };
  for (int round = 0; round < kRounds; ++round) {
    auto cells = std::make_shared<InputCells>();
    auto moves = std::make_shared<std::atomic<int>>(0);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    cells->POINTER_WORKER_ACTIVE = true;
    std::thread worker([cells, moves, ended] {
      pointer_worker_loop(*cells, [moves](double, double) { moves->fetch_add(1); }, [] {});
      ended->store(true);
    });
    store_pointer_target(*cells, 0.25, 0.5);
    const bool moved = within([&] { return moves->load() == 1; });
    stop_pointer_worker(*cells);
    const bool stopped = within([&] { return ended->load(); });
    if (!moved || !stopped) {
      worker.detach();  // asleep for good: it keeps its own cells
      FAIL() << "round " << round << ": " << (moved ? "the stop" : "the target") << " did not wake the worker";
    }
    worker.join();
  }
}

}  // namespace
}  // namespace quorvel::input
