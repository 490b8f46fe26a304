#include <gtest/gtest.h>

#include "app/settings.h"
#include "app/startup.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

using test::read_file;
using test::ScopedCwd;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

TEST(HostOnlySwitch, ArgumentTable) {
  struct Case {
    std::vector<std::string> args;
    bool host_only;
  } cases[] = {
      {{"quorvel"}, false},
      {{"quorvel", "--host-only"}, true},
      {{"quorvel", "x", "--headless-host", "y"}, true},
      {{"--host-only"}, true},  // the program's own entry counts too
      {{"quorvel", "--HOST-ONLY"}, false},
      {{"quorvel", "--host-only=1"}, false},
      {{"quorvel", "-host-only"}, false},
      {{"quorvel", " --host-only"}, false},
      {{"quorvel", "--headless"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_headless_host_args(c.args), c.host_only) << ::testing::PrintToString(c.args);
  }
  EXPECT_FALSE(is_headless_host());  // this test binary runs without the switch
}

#ifndef _WIN32  // the data folders come from the XDG variables here
TEST(Startup, FreshHomeGivesInitialState) {
  TempDir home;
  ScopedEnv env{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}};
  auto state = prepare_app_state();
  ASSERT_TRUE(state) << state.error();
  AppState& s = *state.value();
  EXPECT_FALSE(*s.running);
  EXPECT_FALSE(*s.jpeg_only);
  EXPECT_FALSE(*s.keyframe_requested);
  EXPECT_EQ(*s.quality_level, 0);
  EXPECT_EQ(*s.frame_seq, 0u);
  EXPECT_FALSE(s.capture_window_title->get().has_value());
  EXPECT_FALSE(s.latest_frame->get().has_value());
  EXPECT_EQ(s.api_url.get(), settings().api_url);
  EXPECT_EQ(s.session.get().signaling_url, settings().signaling_url);

  auto data = home.path() / ".config" / "quorvel" / "Quorvel" / "data";
  EXPECT_TRUE(std::filesystem::exists(data / "device_identity.json"));
  EXPECT_TRUE(std::filesystem::exists(data / "session.json"));
  EXPECT_EQ((std::filesystem::status(data).permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_all);
  EXPECT_EQ(s.identity.get().device_id.size(), 64u);

  // A second start keeps both.
  auto again = prepare_app_state();
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value()->session.get(), s.session.get());
  EXPECT_EQ(again.value()->identity.get().device_id, s.identity.get().device_id);
}

TEST(Startup, UnresolvedDataFolderFallsBackToTempAndWorkingDirectory) {
  TempDir tmp, cwd;
  ScopedEnv env{{"HOME", std::nullopt},
                {"XDG_CONFIG_HOME", std::nullopt},
                {"XDG_DATA_HOME", std::nullopt},
                {"TMPDIR", tmp.path().string()}};
  ScopedCwd in(cwd.path());
  EXPECT_FALSE(app_data_dir());
  auto state = prepare_app_state();
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(std::filesystem::exists(tmp / "device_identity.json"));
  EXPECT_EQ(read_file(cwd / "session.json"), session_to_json(state.value()->session.get()));
}

TEST(Startup, OnlyLocalFolderUnresolvedFailsAsAWhole) {
  TempDir home;
  ScopedEnv env{{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", home.path().string()}, {"XDG_DATA_HOME", "relative"}};
  auto dir = app_data_dir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "could not resolve app data dir");
}

TEST(Startup, InvalidIdentityIsFatalAndLeftUnchanged) {
  TempDir home;
  ScopedEnv env{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}};
  auto data = home.path() / ".config" / "quorvel" / "Quorvel" / "data";
  std::filesystem::create_directories(data);
  write_file(data / "device_identity.json", "{}");
  auto state = prepare_app_state();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().rfind("device identity: parse device: ", 0), 0u) << state.error();
  EXPECT_EQ(read_file(data / "device_identity.json"), "{}");
  EXPECT_FALSE(std::filesystem::exists(data / "session.json"));
}

TEST(Startup, UncreatableDataFolderIsFatal) {
  TempDir home;
  write_file(home / "blocker", "x");
  ScopedEnv env{{"HOME", home.path().string()},
                {"XDG_CONFIG_HOME", (home / "blocker").string()},
                {"XDG_DATA_HOME", std::nullopt}};
  auto state = prepare_app_state();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().rfind("device identity: app dir: ", 0), 0u) << state.error();
}

#endif  // _WIN32

}  // namespace
}  // namespace quorvel
