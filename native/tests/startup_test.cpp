/*
 * Tests process startup: the host-only switch, and prepare_app_state, which resolves a data
 * folder, loads or creates the device identity and session there, and builds the shared AppState.
 * On non-Windows builds the folder comes from HOME and the XDG variables. With none of these set,
 * the identity goes to a per-user folder in TMPDIR. The session then goes to the working
 * directory, or to that folder when the working directory is shared. Tests plant folders, links
 * and files, and expect either a "device identity: app dir: " error or only fresh files of the
 * app's own.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <functional>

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

// Only an exact --host-only or --headless-host entry counts, at any position including the first.
// Changed case, a value suffix, a single dash, a leading space or a shorter name all fail.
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
  // HOME set with both XDG variables unset puts the data folder under HOME/.config.
  ScopedEnv env{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}};
  auto state = prepare_app_state();
  ASSERT_TRUE(state) << state.error();
  AppState& s = *state.value();
  // A fresh capture state is idle: flags false, counters zero, and no window or frame held.
  EXPECT_FALSE(s.capture->running.load());
  EXPECT_FALSE(s.capture->jpeg_only.load());
  EXPECT_FALSE(s.capture->keyframe_requested.load());
  EXPECT_EQ(s.capture->quality_level.load(), 0);
  EXPECT_EQ(s.capture->frame_seq.load(), 0u);
  EXPECT_FALSE(s.capture->capture_window.get().has_value());
  EXPECT_FALSE(s.capture->latest_frame.get().has_value());
  EXPECT_EQ(s.api_url.get(), settings().api_url);
  EXPECT_EQ(s.session.get().signaling_url, settings().signaling_url);

  auto data = home.path() / ".config" / "quorvel" / "Quorvel" / "data";
  EXPECT_TRUE(std::filesystem::exists(data / "device_identity.json"));
  EXPECT_TRUE(std::filesystem::exists(data / "session.json"));
  // Only the owner's bits may be set on the data folder, and all of them must be.
  EXPECT_EQ((std::filesystem::status(data).permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_all);
  EXPECT_EQ(s.identity.get().device_id.size(), 64u);

  // A second start keeps both.
  auto again = prepare_app_state();
  ASSERT_TRUE(again);
  // The second start loads both files rather than generating new ones.
  EXPECT_EQ(again.value()->session.get(), s.session.get());
  EXPECT_EQ(again.value()->identity.get().device_id, s.identity.get().device_id);
}

// No home folder can be named; the temporary folder and the working directory are the test's own.
struct WithoutHome {
  // Members are built in order: the two folders first, then the environment pointing TMPDIR at
  // tmp, then the move into cwd. Destruction undoes them in reverse, so the folders outlive the
  // environment and cwd changes.
  TempDir tmp, cwd;
  ScopedEnv env{{"HOME", std::nullopt},
                {"XDG_CONFIG_HOME", std::nullopt},
                {"XDG_DATA_HOME", std::nullopt},
                {"TMPDIR", tmp.path().string()}};
  ScopedCwd in{cwd.path()};
  // The program's private folder in that temporary folder.
  std::filesystem::path own() const { return tmp / ("quorvel-" + std::to_string(::geteuid())); }
};

TEST(Startup, UnresolvedDataFolderFallsBackToPrivateTempFolderAndWorkingDirectory) {
  WithoutHome no_home;
  auto& tmp = no_home.tmp;
  auto& cwd = no_home.cwd;
  // An identity planted in the shared folder itself, whose secret someone else knows.
  const std::string planted = device_identity_to_json(create_device_identity());
  // A file written straight into TMPDIR must be ignored, never loaded.
  write_file(tmp / "device_identity.json", planted);
  // app_data_dir itself fails here, so the fallback has to come from prepare_app_state.
  EXPECT_FALSE(app_data_dir());
  auto state = prepare_app_state();
  ASSERT_TRUE(state) << state.error();
  auto own = no_home.own();
  EXPECT_EQ(read_file(own / "device_identity.json"), device_identity_to_json(state.value()->identity.get()));
  // The identity is freshly created, so its secret differs from the planted one.
  EXPECT_NE(state.value()->identity.get().secret_key_b64, device_identity_from_json(planted).value().secret_key_b64);
  EXPECT_EQ(std::filesystem::status(own).permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(read_file(tmp / "device_identity.json"), planted);
  // The session goes to the working directory, which here is the test's own folder and not shared.
  EXPECT_EQ(read_file(cwd / "session.json"), session_to_json(state.value()->session.get()));
}

TEST(Startup, PrivateTempFolderThatIsNotOursAloneIsRefused) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const fs::path& own, const fs::path& tmp)> plant;
  } cases[] = {
      {"open to others", [](const fs::path& own, const fs::path&) {
         fs::create_directory(own);
         fs::permissions(own, fs::perms(0777));
       }},
      {"readable by others", [](const fs::path& own, const fs::path&) {
         fs::create_directory(own);
         fs::permissions(own, fs::perms(0755));
       }},
      {"link to a private folder", [](const fs::path& own, const fs::path& tmp) {
         fs::create_directory(tmp / "elsewhere");
         fs::permissions(tmp / "elsewhere", fs::perms(0700));
         fs::create_directory_symlink(tmp / "elsewhere", own);
       }},
      {"a file", [](const fs::path& own, const fs::path&) { write_file(own, "x"); }},
      {"another user's", [](const fs::path& own, const fs::path&) {
         fs::create_directory(own);
         fs::permissions(own, fs::perms(0700));
         if (::geteuid() == 0) {
           ASSERT_EQ(0, ::chown(own.c_str(), 65534, 65534));
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "another user's" && ::geteuid() != 0) continue;  // only root can plant it here
    WithoutHome no_home;
    auto own = no_home.own();
    c.plant(own, no_home.tmp.path());
    auto state = prepare_app_state();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().rfind("device identity: app dir: ", 0), 0u) << state.error();
    // Refusal must come before any identity is written, including through the link into elsewhere.
    EXPECT_FALSE(fs::exists(own / "device_identity.json"));
    EXPECT_FALSE(fs::exists(no_home.tmp / "elsewhere" / "device_identity.json"));
  }
}

TEST(Startup, SharedWorkingDirectoryKeepsTheSessionInThePrivateFolder) {
  WithoutHome no_home;
  auto& cwd = no_home.cwd;
  // 01777 lets everyone write here, with the sticky bit set, so anyone could have planted the
  // session.
  std::filesystem::permissions(cwd.path(), std::filesystem::perms(01777));
  // A session planted where anyone can write: its password is known to them.
  const std::string planted = session_to_json(SessionInfo{"123456789", "KNOWN1", "wss://x/ws"});
  write_file(cwd / "session.json", planted);
  auto state = prepare_app_state();
  ASSERT_TRUE(state) << state.error();
  // The planted password is not used. The planted file stays untouched, and the new session goes
  // to the private folder instead.
  EXPECT_NE(state.value()->session.get().password, "KNOWN1");
  EXPECT_EQ(read_file(cwd / "session.json"), planted);
  EXPECT_EQ(read_file(no_home.own() / "session.json"),
            session_to_json(state.value()->session.get()));
}

TEST(Startup, StoredFilesAreReplacedNeverWrittenThroughLinks) {
  namespace fs = std::filesystem;
  TempDir home;
  ScopedEnv env{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}};
  auto data = home.path() / ".config" / "quorvel" / "Quorvel" / "data";
  fs::create_directories(data);
  write_file(home / "notes.txt", "my notes");
  fs::permissions(home / "notes.txt", fs::perms(0644));
  // session.json links to a user file and device_identity.json to a missing target; startup must
  // replace both links with regular files instead of writing through them.
  fs::create_symlink(home / "notes.txt", data / "session.json");
  fs::create_symlink(home / "planted", data / "device_identity.json");  // dangling
  auto state = prepare_app_state();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(read_file(home / "notes.txt"), "my notes");
  EXPECT_EQ(fs::status(home / "notes.txt").permissions(), fs::perms(0644));
  // The dangling link's target is never created.
  EXPECT_FALSE(fs::exists(home / "planted"));
  for (const char* name : {"session.json", "device_identity.json"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::is_symlink(data / name));
    // Both replacements are owner read-write only, 0600.
    EXPECT_EQ(fs::status(data / name).permissions(), fs::perms(0600));
  }
  EXPECT_EQ(read_file(data / "session.json"), session_to_json(state.value()->session.get()));
  EXPECT_EQ(read_file(data / "device_identity.json"), device_identity_to_json(state.value()->identity.get()));
}

TEST(Startup, DataFolderOthersCanChangeIsRefused) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    fs::perms mode;
    bool theirs;
    const char* why;
  } cases[] = {
      {"writable by all", fs::perms(0777), false, " can be changed by other users; make it owner-only (chmod 700)"},
      {"writable by the group", fs::perms(0770), false, " can be changed by other users; make it owner-only (chmod 700)"},
      {"another user's", fs::perms(0700), true, " belongs to another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.theirs && ::geteuid() != 0) continue;  // only root can plant it here
    TempDir home;
    ScopedEnv env{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}};
    auto data = home.path() / ".config" / "quorvel" / "Quorvel" / "data";
    fs::create_directories(data);
    fs::permissions(data, c.mode);
    if (c.theirs) {
      ASSERT_EQ(0, ::chown(data.c_str(), 65534, 65534));
    }
    auto state = prepare_app_state();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), "device identity: app dir: " + data.string() + c.why);
    EXPECT_TRUE(fs::is_empty(data));
  }
  // A folder only its owner can change is used, even if others may read it.
  TempDir home;
  ScopedEnv env{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}};
  auto data = home.path() / ".config" / "quorvel" / "Quorvel" / "data";
  fs::create_directories(data);
  // 0755 lets others read but not write, which is accepted.
  fs::permissions(data, fs::perms(0755));
  auto state = prepare_app_state();
  ASSERT_TRUE(state) << state.error();
}

TEST(Startup, OnlyLocalFolderUnresolvedFailsAsAWhole) {
  TempDir home;
  // XDG_DATA_HOME is relative, and that alone makes resolution fail even though XDG_CONFIG_HOME is
  // usable.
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
  // '{}' is valid JSON but not a valid identity. The file is left as is, and since the identity is
  // loaded first, no session.json is written.
  write_file(data / "device_identity.json", "{}");
  auto state = prepare_app_state();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().rfind("device identity: parse device: ", 0), 0u) << state.error();
  EXPECT_EQ(read_file(data / "device_identity.json"), "{}");
  EXPECT_FALSE(std::filesystem::exists(data / "session.json"));
}

TEST(Startup, UncreatableDataFolderIsFatal) {
  TempDir home;
  // XDG_CONFIG_HOME names a regular file, so no data folder can be created beneath it.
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
