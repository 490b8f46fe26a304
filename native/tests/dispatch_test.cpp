/*
 * Tests dispatch_command, which finds a command by its exact name, reads its arguments from a JSON
 * or bytes payload and answers through the invocation's callback. The answer comes either at once
 * or from a task given to the spawner. The fixture's spawner only queues tasks, so each test
 * decides when asynchronous bodies run and can replace the spawner to make starting fail. Call
 * records whether the name was handled and counts answers, so tests can check that each command
 * answers exactly once. Each test runs with a temporary config folder, a fake shutdown and an
 * absent display, and TearDown stops the host and waits for capture threads.
 */
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <optional>

#include "app/commands/host.h"
#include "capture/capture_loop.h"
#include "support/fake_app_handle.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

using shell::BytesPayload;
using shell::Invocation;
using shell::Payload;
using shell::TaskSpawner;

// Fixing the seed gives the same device identity on every run; the session values reappear in the
// get_session_info answer.
std::shared_ptr<AppState> make_state() {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = 7;
  return std::make_shared<AppState>("https://api.example", SessionInfo{"012345678", "ABCDEF", "wss://sig.example/ws"},
                                    device_identity_from_seed(seed, std::nullopt));
}

// A command may answer later, from another thread.
struct Call {
  bool handled = false;
  std::optional<Result<std::string>> answer;
  // The atomic increment comes after the answer is stored, so a thread that sees a nonzero count
  // also sees the answer.
  std::atomic<int> answers{0};  // counted once the answer is in place
};

class DispatchTest : public ::testing::Test {
 protected:
  std::shared_ptr<Call> call(const std::string& name, Payload payload) {
    auto c = std::make_shared<Call>();
    // The callback holds its own reference to the Call, so an answer sent later from another
    // thread still has somewhere to go.
    Invocation inv{name, std::move(payload), [c](Result<std::string> r) {
                     c->answer = std::move(r);
                     ++c->answers;
                   }};
    // False means the name is unknown, and in that case the callback is never called.
    c->handled = dispatch_command(inv, app, state, spawn);
    return c;
  }
  std::shared_ptr<Call> call(const std::string& name, const char* args_json) {
    return call(name, Json::parse(args_json));
  }

  // Every body really runs here, so nothing may reach the machine: the data
  // folder is temporary, `shutdown` is a fake first on PATH, and the display
  // does not exist (no clipboard, pointer or capture of a real screen).
  static std::string fake_bin(const test::TempDir& dir) {
    auto bin = dir / "bin";
    std::filesystem::create_directories(bin);
    test::write_file(bin / "shutdown", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(bin / "shutdown", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    // Putting the fake first shadows the real shutdown. If PATH is unset, /usr/bin:/bin keeps the
    // shell and system tools reachable.
    return bin.string() + ":" + (path ? path : "/usr/bin:/bin");
  }
  // stop_host's result is ignored; the loop then waits at most 200 × 10 ms = 2 s for capture
  // threads to end.
  void TearDown() override {
    (void)commands::stop_host(*state, app);
    // Capture threads end at their next turn; they hold the fake handle.
    for (int i = 0; i < 200 && live_capture_threads() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  test::TempDir home;
  // Members are initialised in declaration order, so home exists before fake_bin(home) runs, and
  // the environment is set before state is built.
  test::ScopedEnv env{{"XDG_CONFIG_HOME", home.path().string()}, {"PATH", fake_bin(home)}, {"DISPLAY", ":65001"}};
  test::FakeAppHandle app;
  std::shared_ptr<AppState> state = make_state();
  std::vector<std::function<void()>> tasks;
  // Tasks are queued, not started, so a test can run them on its own thread or not at all.
  TaskSpawner spawn = [this](std::function<void()> t) -> Result<void> {
    tasks.push_back(std::move(t));
    return {};
  };
};

TEST_F(DispatchTest, TableHasTheTwentySixCommandsAndEachIsAnsweredOnce) {
  // The feed URL uses the loopback address with a closed port, so update checks fail at once
  // without any outside name lookup.
  ASSERT_EQ(command_names().size(), 26u);
  // The update commands fetch their feed: a closed loopback port, so no name
  // is looked up outside and the refusal comes at once.
  state->api_url.set("https://127.0.0.1:9");
  for (auto name : command_names()) {
    // The argument object satisfies every reader, so each body runs.
    auto c = call(std::string(name),
                  R"({"url":"u","challenge":"c","enabled":true,"level":"low","hidden":false,
                      "allowedSites":["https://a.example"],"text":"t","event":{"type":"mouse_move","x":0,"y":0},
                      "x":0.5,"y":0.5})");
    EXPECT_TRUE(c->handled) << name;
    // Queued tasks run here, on the test thread, before the wait for an answer.
    for (auto& t : tasks) t();
    tasks.clear();
    // The clipboard commands answer from the clipboard's own thread.
    for (int i = 0; i < 1000 && c->answers == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(c->answers, 1) << name;
  }
}

TEST_F(DispatchTest, NamesMustMatchExactly) {
  // Case, surrounding spaces, prefixes and the empty name are all refused, and none of them is
  // answered.
  for (const char* name : {"Start_Host", "start_host ", " start_host", "start", "GET_API_URL", ""}) {
    auto c = call(name, "{}");
    EXPECT_FALSE(c->handled) << name;
    EXPECT_EQ(c->answers, 0) << name;
  }
  EXPECT_EQ(shell::command_not_found("Start_Host"), "Command Start_Host not found");
}

TEST_F(DispatchTest, ArgumentErrorsNameKeyCommandAndCause) {
  struct Case {
    const char* command;
    Payload payload;
    const char* expected;
  };
  // Every message has the form "invalid args `key` for command `name`: cause". An array payload
  // counts as a missing key, and a bytes payload is named as such. With set_pointer, the missing y
  // is reported even though x is present. open_restricted_site also reads a second key,
  // allowedSite, as a string, so a boolean there is refused even when allowedSites is absent.
  const Case cases[] = {
      {"set_api_url", Json::object(),
       "invalid args `url` for command `set_api_url`: command set_api_url missing required key url"},
      {"set_api_url", Json::array({"x"}),
       "invalid args `url` for command `set_api_url`: command set_api_url missing required key url"},
      {"set_api_url", Json::parse(R"({"url":5})"),
       "invalid args `url` for command `set_api_url`: invalid type: integer `5`, expected a string"},
      {"set_api_url", Json::parse(R"({"url":null})"),
       "invalid args `url` for command `set_api_url`: invalid type: null, expected a string"},
      {"set_api_url", BytesPayload{{1, 2}},
       "invalid args `url` for command `set_api_url`: command set_api_url expected a value for key url but the IPC "
       "call used a bytes payload"},
      {"set_capture_jpeg_only", Json::parse(R"({"enabled":"true"})"),
       "invalid args `enabled` for command `set_capture_jpeg_only`: invalid type: string \"true\", expected a "
       "boolean"},
      {"set_pointer", Json::parse(R"({"x":1})"),
       "invalid args `y` for command `set_pointer`: command set_pointer missing required key y"},
      {"set_pointer", Json::parse(R"({"x":"1","y":2})"),
       "invalid args `x` for command `set_pointer`: invalid type: string \"1\", expected f64"},
      {"open_restricted_site", Json::parse(R"({"allowedSites":"https://a.example"})"),
       "invalid args `allowedSites` for command `open_restricted_site`: invalid type: string "
       "\"https://a.example\", expected a sequence"},
      {"open_restricted_site", Json::parse(R"({"allowedSites":["https://a.example",1]})"),
       "invalid args `allowedSites` for command `open_restricted_site`: invalid type: integer `1`, expected a "
       "string"},
      {"open_restricted_site", Json::parse(R"({"allowedSite":false})"),
       "invalid args `allowedSite` for command `open_restricted_site`: invalid type: boolean `false`, expected a "
       "string"},
      {"open_restricted_site", BytesPayload{},
       "invalid args `allowedSites` for command `open_restricted_site`: command open_restricted_site expected a "
       "value for key allowedSites but the IPC call used a bytes payload"},
      {"inject_input", Json::object(),
       "invalid args `event` for command `inject_input`: command inject_input missing required key event"},
      {"sign_device_challenge", Json::parse(R"({"challenge":[]})"),
       "invalid args `challenge` for command `sign_device_challenge`: invalid type: sequence, expected a string"},
  };
  for (const auto& tc : cases) {
    auto c = call(tc.command, tc.payload);
    EXPECT_TRUE(c->handled);
    // Argument errors are answered at once, without any queued task running.
    ASSERT_EQ(c->answers, 1) << tc.command;
    ASSERT_FALSE(c->answer->ok()) << tc.command;
    EXPECT_EQ(c->answer->error(), tc.expected);
  }
  // A refused argument leaves the state alone.
  EXPECT_EQ(state->api_url.get(), "https://api.example");
}

TEST_F(DispatchTest, ArgumentsThatReadReachTheBody) {
  // The bodies' own answers show the readers let the call through.
  auto body = [](const std::shared_ptr<Call>& c) {
    // A call with no answer yet also counts as "ok".
    return c->answer && !c->answer->ok() ? c->answer->error() : std::string("ok");
  };
  EXPECT_EQ(body(call("set_pointer", R"({"x":1,"y":0})")), "ok");
  // A null allowedSites passes the reader, and the body itself refuses it.
  EXPECT_EQ(body(call("open_restricted_site", R"({"allowedSites":null})")), "allowed_sites required");
  EXPECT_EQ(body(call("get_cursor_shape", R"({"anything":[1,2]})")), "ok");
  // A command that reads no arguments ignores any payload, bytes included, and extra keys are
  // ignored too.
  EXPECT_EQ(body(call("get_cursor_shape", BytesPayload{{9}})), "ok");
  EXPECT_EQ(body(call("set_api_url", R"({"url":"https://x/","extra":1})")), "ok");
}

TEST_F(DispatchTest, AsyncCommandsAnswerFromTheirTask) {
  auto c = call("check_and_install_update", "{}");
  EXPECT_TRUE(c->handled);
  // No answer comes until the one queued task runs.
  EXPECT_EQ(c->answers, 0);
  ASSERT_EQ(tasks.size(), 1u);
  // A synchronous command goes through while the task waits.
  auto sync = call("get_api_url", "{}");
  // Answers are JSON text, so a string value arrives quoted.
  EXPECT_EQ(sync->answer->value(), "\"https://api.example\"");
  tasks[0]();
  EXPECT_EQ(c->answers, 1);
}

TEST_F(DispatchTest, ATaskThatCannotStartIsAnsweredWithTheError) {
  // When the spawner fails, the command is answered at once with exactly the spawner's error.
  spawn = [](std::function<void()>) -> Result<void> { return err("could not start the task thread: no threads"); };
  for (const char* name : {"check_update_available", "check_and_install_update"}) {
    auto c = call(name, "{}");
    ASSERT_EQ(c->answers, 1) << name;
    EXPECT_EQ(c->answer->error(), "could not start the task thread: no threads");
  }
}

TEST_F(DispatchTest, AnswersAreCompactJsonWithKeysInOrder) {
  EXPECT_EQ(call("get_session_info", "{}")->answer->value(),
            R"({"id":"012345678","password":"ABCDEF","signaling_url":"wss://sig.example/ws"})");
  auto info = call("get_device_info", "null")->answer->value();
  // The keys come in a fixed order that is not alphabetical, with mac_address before
  // public_key_b64 would be sorted. A "null" payload is accepted by a command that takes no
  // arguments.
  EXPECT_EQ(info, R"({"device_id":")" + state->identity.get().device_id + R"(","public_key_b64":")" +
                      state->identity.get().public_key_b64 + R"(","mac_address":null})");
  // Quotes and newlines are escaped, while non-ASCII text passes through unescaped.
  EXPECT_EQ(call("set_api_url", R"({"url":"a\"é\n"})")->answer->value(), "\"a\\\"é\\n\"");
}

}  // namespace
}  // namespace quorvel
