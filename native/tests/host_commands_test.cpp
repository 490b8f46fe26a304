// The host control commands, with real capture threads on the X server; the
// page events they make of the capture thread's reports and the frame JSON.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/commands/frame_json.h"
#include "app/commands/host.h"
#include "capture/capture_loop.h"
#include "input/mouse.h"
#include "platform/platform.h"
#include "support/fake_app_handle.h"
#include "support/out_of_threads.h"
#include "support/test_support.h"

namespace quorvel::commands {
namespace {

using namespace std::chrono_literals;

// Polls check every 25 ms up to 400 times, so a condition has about 10 seconds to become true.
template <typename Check>
bool eventually(Check check) {
  for (int i = 0; i < 400; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

class HostCommandsTest : public ::testing::Test {
 protected:
  // Each test starts from a fresh state with no session and an empty device identity.
  HostCommandsTest() : state("https://api.example", SessionInfo{}, DeviceIdentity{}) {}
  ~HostCommandsTest() override {
    // Threads hold the fake shell by reference: let them end first.
    (void)stop_host(state, app);
    EXPECT_TRUE(eventually([] { return live_capture_threads() == 0; }));
  }

  // The values every capture and input cell holds after construction; stop_host must bring them
  // back to these.
  void expect_start_values() {
    EXPECT_FALSE(state.capture->running.load());
    EXPECT_FALSE(state.capture->capture_window.get().has_value());
    EXPECT_FALSE(state.capture->jpeg_only.load());
    EXPECT_EQ(state.capture->quality_level.load(), 0);
    EXPECT_FALSE(state.capture->keyframe_requested.load());
    EXPECT_FALSE(state.capture->latest_frame.get().has_value());
    EXPECT_FALSE(state.input->POINTER_WORKER_ACTIVE.load());
  }

  // Polls take_host_frame until it hands out a frame instead of null and returns that frame's seq.
  // Taking empties the cell, so the next call waits for a newer frame.
  std::uint64_t seq_of_next_frame() {
    std::uint64_t seq = 0;
    EXPECT_TRUE(eventually([&] {
      auto text = take_host_frame(state);
      if (!text.ok() || text.value() == "null") return false;
      seq = parse_json_strict(text.value()).value()["seq"].get<std::uint64_t>();
      return true;
    }));
    return seq;
  }

  test::FakeAppHandle app;
  AppState state;
};

TEST(CaptureQualityWords, TrimAndAsciiLowerCaseThenTable) {
  AppState state("https://api.example", SessionInfo{}, DeviceIdentity{});
  struct Case {
    const char* word;
    const char* name;
    std::uint8_t level;
  };
  for (const Case& c : {Case{" HIGH", "sharp", 2}, Case{"2", "sharp", 2}, Case{"best\t", "sharp", 2},
                        Case{"\u00A0Sharp\u3000", "sharp", 2}, Case{"Medium", "balanced", 1}, Case{"1", "balanced", 1},
                        Case{"balanced\n", "balanced", 1}, Case{"low", "fast", 0}, Case{"0", "fast", 0},
                        Case{"3", "fast", 0}, Case{"ultra", "fast", 0}, Case{"", "fast", 0},
                        Case{"\u0130igh", "fast", 0}, Case{"h i g h", "fast", 0}}) {
    // Storing 9 first shows that every word, even an unknown one, writes a level.
    state.capture->quality_level.store(9);
    auto r = set_capture_quality(state, c.word);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), c.name) << '"' << c.word << '"';
    EXPECT_EQ(state.capture->quality_level.load(), c.level) << '"' << c.word << '"';
  }
}

TEST_F(HostCommandsTest, SteeringCommandsSetTheirCells) {
  // Each steering command answers null and sets only its cell; on this X host the headless check
  // is false.
  EXPECT_EQ(set_capture_jpeg_only(state, true).value(), nullptr);
  EXPECT_TRUE(state.capture->jpeg_only.load());
  EXPECT_EQ(request_host_keyframe(state).value(), nullptr);
  EXPECT_TRUE(state.capture->keyframe_requested.load());
  EXPECT_EQ(set_host_cursor_hidden(true).value(), nullptr);
  EXPECT_EQ(is_headless_host().value(), false);
}

TEST_F(HostCommandsTest, TakeHostFrameTakesEachFrameOnce) {
  // An empty cell answers the JSON text null; a stored frame is answered once, with its bytes as a
  // number array, and then the cell is empty again.
  EXPECT_EQ(take_host_frame(state).value(), "null");
  state.capture->latest_frame.set(HostFrame{"jpeg", {255, 216, 255}, 7, 640, 480, true});
  EXPECT_EQ(take_host_frame(state).value(),
            R"({"width":640,"height":480,"codec":"jpeg","keyframe":true,"data":[255,216,255],"seq":7})");
  EXPECT_EQ(take_host_frame(state).value(), "null");
}

TEST_F(HostCommandsTest, StopHostResetsEveryCellAndClosesTheSiteWindow) {
  // Without a start: answers null, the cells stay at their start values.
  EXPECT_EQ(stop_host(state, app).value(), nullptr);
  expect_start_values();

  shell::WindowSettings site;
  site.label = "restricted-site";
  ASSERT_TRUE(app.create_window(site, nullptr).ok());
  state.capture->capture_window.set(app.windows.at("restricted-site")->id);
  state.capture->jpeg_only.store(true);
  state.capture->quality_level.store(2);
  state.capture->keyframe_requested.store(true);
  state.capture->latest_frame.set(HostFrame{"jpeg", {1}, 3, 2, 2, true});
  // frame_seq is the one counter stop_host leaves alone, so sequence numbers keep rising after a
  // restart.
  state.capture->frame_seq.store(3);
  state.input->POINTER_WORKER_ACTIVE.store(true);
  EXPECT_EQ(stop_host(state, app).value(), nullptr);
  expect_start_values();
  EXPECT_TRUE(app.windows.at("restricted-site")->closed);
  EXPECT_EQ(state.capture->frame_seq.load(), 3u);
}

TEST_F(HostCommandsTest, CaptureRunsFromStartToStop) {
  EXPECT_EQ(start_host(state, app).value(), nullptr);
  EXPECT_TRUE(state.input->POINTER_WORKER_ACTIVE.load());
  EXPECT_EQ(start_host(state, app).value(), nullptr);  // a second start changes nothing
  EXPECT_EQ(live_capture_threads(), 1);

  const std::uint64_t first = seq_of_next_frame();
  EXPECT_GE(first, 1u);
  const auto events = app.take_events();
  ASSERT_FALSE(events.empty());
  // Every event sent so far is a frame-ready notice.
  for (const auto& [name, payload] : events) EXPECT_EQ(name, "host-frame-ready") << payload;

  (void)stop_host(state, app);
  ASSERT_TRUE(eventually([] { return live_capture_threads() == 0; }));
  // The frame left over from before the stop is cleared, so the wait below sees only a frame of
  // the new run.
  state.capture->latest_frame.set(std::nullopt);
  const std::uint64_t last = state.capture->frame_seq.load();

  // frame_seq goes on rising across a restart.
  (void)start_host(state, app);
  EXPECT_EQ(seq_of_next_frame(), last + 1);
}

TEST_F(HostCommandsTest, QuickStopAndStartLeaveOneCaptureThread) {
  (void)start_host(state, app);
  ASSERT_GE(seq_of_next_frame(), 1u);
  // Five stop and start pairs in quick succession leave old threads that have not yet seen their
  // stop.
  for (int i = 0; i < 5; ++i) {
    (void)stop_host(state, app);
    (void)start_host(state, app);
  }
  // The old threads end at their next turn; exactly one goes on.
  EXPECT_TRUE(eventually([] { return live_capture_threads() == 1; }));
  // Waiting longer shows the count stays at one rather than only passing through it.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(live_capture_threads(), 1);
  EXPECT_GE(seq_of_next_frame(), 2u);
}

TEST_F(HostCommandsTest, StopAtExitEndsCaptureBeforeItReturns) {
  (void)start_host(state, app);
  ASSERT_GE(seq_of_next_frame(), 1u);
  // Unlike stop_host, this waits for the capture thread to end before it returns.
  stop_host_at_exit(state);
  EXPECT_EQ(live_capture_threads(), 0);
  EXPECT_FALSE(state.capture->running.load());
  EXPECT_FALSE(state.input->POINTER_WORKER_ACTIVE.load());
  // Nothing reaches the shell once it has returned.
  (void)app.take_events();
  // 200 ms of quiet shows that no late frame or error event reaches the shell.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(app.take_events().empty());
}

TEST_F(HostCommandsTest, AThreadThatCannotBeMadeFailsTheStartAndLeavesTheFlagsAsTheyWere) {
  const std::string no_thread = test::RunningOutOfThreads::no_thread();
  struct Case {
    int threads;
    std::string error;
  };
  for (const Case& c : {Case{0, "capture failed: could not start the pointer thread: " + no_thread},
                        Case{1, "capture failed: could not start the capture thread: " + no_thread}}) {
    // Lets c.threads thread creations succeed and fails the rest. With 0 the pointer thread fails;
    // with 1 it starts and the capture thread fails. The pointer thread therefore starts first,
    // and it is undone when the capture thread cannot start.
    test::RunningOutOfThreads out_of_threads(c.threads);
    const auto r = start_host(state, app);
    ASSERT_FALSE(r.ok()) << c.threads;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(state.capture->running.load()) << c.threads;
    EXPECT_FALSE(state.input->POINTER_WORKER_ACTIVE.load()) << c.threads;
    EXPECT_EQ(live_capture_threads(), 0);
  }
  // Threads again: the next start runs.
  EXPECT_EQ(start_host(state, app).value(), nullptr);
  EXPECT_GE(seq_of_next_frame(), 1u);
}

// A turn still running when the exit stops waiting reports to nobody: the
// shell it would announce to is gone (ASan sees a call into it).
TEST(StopHostAtExit, ATurnThatOutlivesTheWaitNeverReachesTheGoneShell) {
  AppState state("https://api.example", SessionInfo{}, DeviceIdentity{});
  auto app = std::make_unique<test::FakeAppHandle>();
  std::mutex m;
  std::condition_variable cv;
  bool in_turn = false;
  bool go_on = false;
  // The turn is held inside the capture until the shell has gone, then fails.
  auto held_capturer = [&]() -> Result<std::unique_ptr<platform::ScreenCapturer>> {
    std::unique_lock<std::mutex> g(m);
    in_turn = true;
    cv.notify_all();
    cv.wait(g, [&] { return go_on; });
    return err("the screen went away");
  };
  // start_capture_thread is called directly here, so running is set by hand first.
  state.capture->running = true;
  ASSERT_TRUE(start_capture_thread(host_capture_observer(state, *app), state.capture, state.capture_stop, held_capturer).ok());
  {
    std::unique_lock<std::mutex> g(m);
    // Waits until the thread is inside the capture, so the stop below finds a turn in progress.
    cv.wait(g, [&] { return in_turn; });
  }
  // 10 ms is too short for the held turn, so the thread is still alive when the stop returns.
  stop_host_at_exit(state, 10ms);
  EXPECT_EQ(live_capture_threads(), 1);
  // The shell is destroyed before the turn is released; the turn's error must then go nowhere.
  app.reset();
  {
    std::lock_guard<std::mutex> g(m);
    go_on = true;
  }
  cv.notify_all();
  EXPECT_TRUE(eventually([] { return live_capture_threads() == 0; }));
}

// A start still in flight when the exit has let go of the shell (a command
// answered after the event loop ended) is refused: nothing would stop its
// capture thread, which would announce to the shell that goes next.
TEST(StopHostAtExit, AStartAfterTheExitIsRefusedAndHandsTheShellToNobody) {
  AppState state("https://api.example", SessionInfo{}, DeviceIdentity{});
  auto app = std::make_unique<test::FakeAppHandle>();
  // The exit comes first, so the later start finds the program quitting.
  stop_host_at_exit(state, 10ms);
  const auto r = start_host(state, *app);
  EXPECT_EQ(r.ok() ? std::string("started") : r.error(), "capture failed: the program is quitting");
  EXPECT_FALSE(state.capture->running.load());
  EXPECT_FALSE(state.input->POINTER_WORKER_ACTIVE.load());
  // capture_shell is left holding no shell, so nothing started later can reach the one about to be
  // destroyed.
  EXPECT_EQ(*state.capture_shell->lock(), nullptr);
  app.reset();
  // A capture thread would go on announcing frames to the gone shell meanwhile.
  EXPECT_TRUE(eventually([] { return live_capture_threads() == 0; }));
}

TEST(HostCaptureObserver, AnnouncesFramesAndErrors) {
  test::FakeAppHandle app;
  AppState state("https://api.example", SessionInfo{}, DeviceIdentity{});
  const auto observer = host_capture_observer(state, app);
  // A frame becomes host-frame-ready with the ready JSON and no data; each error becomes a
  // capture-error event whose payload is the message as a JSON string.
  observer->on_frame(HostFrame{"h264", {}, 1, 1280, 720, true});
  observer->on_capture_error("monitor list failed: no screen");
  observer->on_capture_error("window list failed: \xFF");  // system words need not be UTF-8
  using Event = std::pair<std::string, std::string>;
  // The invalid byte FF comes out as U+FFFD, bytes EF BF BD, so the payload stays valid UTF-8.
  EXPECT_EQ(app.take_events(),
            (std::vector<Event>{
                {"host-frame-ready", R"({"width":1280,"height":720,"codec":"h264","keyframe":true,"seq":1})"},
                {"capture-error", Json("monitor list failed: no screen").dump()},
                {"capture-error", "\"window list failed: \xEF\xBF\xBD\""},
            }));
}

TEST(FrameJson, ReadyEventAndAnswerHaveTheirKeysInOrder) {
  // Keys go width, height, codec, keyframe, then data in the answer only, and seq last.
  HostFrame f{"h264", {0, 0, 0, 1, 65}, 42, 1280, 720, false};
  EXPECT_EQ(host_frame_ready_json(f), R"({"width":1280,"height":720,"codec":"h264","keyframe":false,"seq":42})");
  EXPECT_EQ(host_frame_answer_json(f),
            R"({"width":1280,"height":720,"codec":"h264","keyframe":false,"data":[0,0,0,1,65],"seq":42})");
  // The largest 64-bit seq and a near-largest 32-bit height print as full integers, and empty data
  // as [].
  HostFrame empty{"jpeg", {}, 18446744073709551615ull, 2, 4294967294u, true};
  EXPECT_EQ(host_frame_answer_json(empty),
            R"({"width":2,"height":4294967294,"codec":"jpeg","keyframe":true,"data":[],"seq":18446744073709551615})");
}

TEST(FrameJson, EveryByteValueRoundTrips) {
  HostFrame f{"jpeg", {}, 1, 2, 2, true};
  // 768 bytes counting down from 255 to 0 three times cover every value.
  for (int i = 0; i < 256 * 3; ++i) f.data.push_back(static_cast<std::uint8_t>(255 - i % 256));
  auto parsed = parse_json_strict(host_frame_answer_json(f));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value()["data"].get<std::vector<std::uint8_t>>(), f.data);
}


TEST(ScreenSize, MeasuresTheScreenAndNeverAnswersBelowOne) {
  const platform::ScreenSize screen = platform::primary_screen_size();
  ASSERT_GT(screen.width, 0) << "needs an X server";
  EXPECT_EQ(get_screen_size().value(), Json::array({screen.width, screen.height}));
#ifndef _WIN32
  // Each thread keeps its own display connection: ask from a fresh one.
  test::ScopedEnv no_display{{"DISPLAY", ":65000"}};
  Json without_display;
  // A new thread opens its own connection to the display named in DISPLAY, which cannot be reached
  // here, and the answer falls back to 1 by 1.
  std::thread([&] { without_display = get_screen_size().value(); }).join();
  EXPECT_EQ(without_display, Json::array({1, 1}));
#endif
}

}  // namespace
}  // namespace quorvel::commands
