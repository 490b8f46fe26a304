/*
 * Tests how update_endpoint builds the feed address, then runs both update commands against a
 * local HTTPS feed. The fixture starts the feed, makes two minisign key pairs and an installer
 * script that writes its arguments to a marker file. builder() points the updater at the feed's CA
 * file and a temporary install folder, and by default records exit codes instead of ending the
 * process. offer() signs the installer and publishes it with a manifest. Tests then check the
 * command's result or error prefix, the feed's request log, the marker and whether anything
 * reached the install folder.
 */
#include "app/commands/update.h"

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "support/update_feed.h"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::commands;
namespace upd = quorvel::update;

namespace {

TEST(UpdateEndpointTest, BuildsTheFeedAddressUnderTheApiBase) {
  struct Case {
    const char* base;
    const char* endpoint;
  } cases[] = {
      {"https://a.example", "https://a.example/updates/latest.json"},
      {"https://a.example/", "https://a.example/updates/latest.json"},
      {"https://a.example///", "https://a.example/updates/latest.json"},
      {"https://a.example:8443/api", "https://a.example:8443/api/updates/latest.json"},
      {"https://a.example/api//", "https://a.example/api/updates/latest.json"},
      {"HTTP://a.example", "http://a.example/updates/latest.json"},
      {"https://A.Example:443/", "https://a.example/updates/latest.json"},
      {"https://bücher.example", "https://xn--bcher-kva.example/updates/latest.json"},
      {"https://[::1]:8443", "https://[::1]:8443/updates/latest.json"},
  };
  for (const auto& c : cases) {
    auto r = update_endpoint(c.base);
    ASSERT_TRUE(r.ok()) << c.base << ": " << r.error();
    EXPECT_EQ(r.value(), c.endpoint) << c.base;
  }
  // None of these has a scheme that parses: a scheme must begin with a letter, and "//a.example"
  // needs a base to take one from.
  for (const char* relative : {"", "/", "a.example", "1https://a.example", "//a.example"}) {
    EXPECT_EQ(update_endpoint(relative).error(), "relative URL without a base") << relative;
  }
  EXPECT_EQ(update_endpoint("https://:443").error(), "empty host");
  EXPECT_EQ(update_endpoint("https://user@").error(), "empty host");
}

using Command = Result<Json> (*)(AppState&, const upd::UpdaterBuilder&);
// Both commands share one signature, so tests loop over this table to hold both to the same
// behaviour.
const std::pair<const char*, Command> kCommands[] = {{"check_update_available", check_update_available},
                                                     {"check_and_install_update", check_and_install_update}};

// Both commands against a real HTTPS feed on loopback, with packages signed by
// the minisign tool and an installer that leaves a marker.
class UpdateCommandsTest : public ::testing::Test {
 protected:
  // A missing openssl, node or minisign stops every test here; the commands read the feed's
  // address from api_url.
  void SetUp() override {
    ASSERT_EQ(feed_.error(), "");
    ASSERT_EQ(keys_.error(), "");
    ASSERT_EQ(other_keys_.error(), "");
    state_.api_url.set(feed_.base_url());
  }

  // An empty pubkey means the trusted keys_; with real_exit false the exit is only recorded so the
  // test process survives; the install folder is a fresh TempDir, so nothing_installed can require
  // it empty.
  upd::UpdaterBuilder builder(std::string pubkey = {}, bool real_exit = false) {
    upd::UpdaterSettings s = upd::manifest_settings();
    s.pubkey = pubkey.empty() ? keys_.pubkey_setting() : pubkey;
    upd::UpdaterEnv env = upd::default_env();
    env.ca_file = feed_.ca_file().string();
    env.temp_dir = install_dir_.path();
    if (!real_exit) env.exit = [this](int code) { exit_codes_.push_back(code); };
    return upd::UpdaterBuilder(s, env);
  }

  // A feed offering `version` with an installer signed by `signer`.
  void offer(const std::string& version, const test::MinisignKeys& signer, bool prehashed = true,
             const std::string& feed_path = "updates/latest.json") {
    // The package keeps one file name whatever version is offered; the bytes signed here are the
    // same bytes the feed serves.
    fs::path package = package_dir_ / "quorvel-0.2.0.run";
    test::write_file(package, installer_);
    std::string signature = signer.sign(package, prehashed);
    ASSERT_FALSE(signature.empty());
    feed_.put("packages/quorvel-0.2.0.run", installer_);
    // The manifest's platform entry is keyed by default_env().target, so the updater finds its own
    // entry.
    feed_.put(feed_path, R"({"version":")" + version + R"(","notes":"Faster frames.","pub_date":"2026-12-01T00:00:00Z",)"
                             R"("platforms":{")" + upd::default_env().target + R"(":{"url":")" + feed_.base_url() +
                             R"(/packages/quorvel-0.2.0.run","signature":")" + signature + R"("}}})");
  }

  // Each log line starts with the method and path, so any package download shows as a GET under
  // /packages/.
  bool package_requested() const {
    for (const auto& r : feed_.requests()) {
      if (r.starts_with("GET /packages/")) return true;
    }
    return false;
  }

  // No recorded exit and an empty install folder mean the installer was never run.
  bool nothing_installed() const { return exit_codes_.empty() && fs::is_empty(install_dir_.path()); }

  test::UpdateFeed feed_;
  test::TempDir key_dir_, other_key_dir_, package_dir_, install_dir_, witness_;
  test::MinisignKeys keys_{key_dir_.path()};
  test::MinisignKeys other_keys_{other_key_dir_.path()};
  fs::path marker_ = witness_ / "marker";
  // The installer writes its arguments to a .tmp file and renames it, so wait_for_file never reads
  // a half-written marker.
  std::string installer_ = "#!/bin/sh\necho \"$@\" > '" + marker_.string() + ".tmp' && mv '" + marker_.string() +
                           ".tmp' '" + marker_.string() + "'\n";
  AppState state_{"", SessionInfo{}, DeviceIdentity{}};
  std::vector<int> exit_codes_;
};

// Each command fetches only the manifest, so two commands give exactly two identical requests and
// no package download.
TEST_F(UpdateCommandsTest, NoNewerVersionIsUpToDateAndDownloadsNothing) {
  offer("0.1.6", keys_);
  for (auto [name, command] : kCommands) {
    auto r = command(state_, builder());
    ASSERT_TRUE(r.ok()) << name << ": " << r.error();
    EXPECT_EQ(r.value(), "up_to_date") << name;
  }
  EXPECT_EQ(feed_.requests(), (std::vector<std::string>(2, "GET /updates/latest.json application/json")));
  EXPECT_TRUE(nothing_installed());
}

// Checking downloads no package, leaves api_url as it was and runs nothing.
TEST_F(UpdateCommandsTest, CheckReportsTheOfferedVersionOnly) {
  offer("0.2.0", keys_);
  auto r = check_update_available(state_, builder());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "available:0.2.0");
  EXPECT_FALSE(package_requested());
  EXPECT_EQ(state_.api_url.get(), feed_.base_url());
  EXPECT_TRUE(nothing_installed());
}

// The manifest is served under the base's path; the extra slashes must collapse for the request to
// reach it.
TEST_F(UpdateCommandsTest, FeedUnderABaseWithAPathAndTrailingSlashes) {
  offer("0.2.0", keys_, true, "api/v1/updates/latest.json");
  state_.api_url.set(feed_.base_url() + "/api/v1///");
  auto r = check_update_available(state_, builder());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "available:0.2.0");
  EXPECT_EQ(feed_.requests(), std::vector<std::string>{"GET /api/v1/updates/latest.json application/json"});
}

// Both signing forms must verify; marker and exit codes are reset so each round starts clean, and
// the package download is the last request of each round.
TEST_F(UpdateCommandsTest, InstallsAVerifiedPackageAndEndsTheProgram) {
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "prehashed" : "legacy");
    offer("0.2.0", keys_, prehashed);
    auto r = check_and_install_update(state_, builder());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(exit_codes_, std::vector<int>{0});
    EXPECT_EQ(test::wait_for_file(marker_), "--passive --restart\n");
    EXPECT_EQ(feed_.requests().back(), "GET /packages/quorvel-0.2.0.run application/octet-stream");
    fs::remove(marker_);
    exit_codes_.clear();
  }
}

// The real exit, in a child process: the call never returns and the status is 0.
TEST_F(UpdateCommandsTest, TheProgramEndsWithStatusZeroOnceTheInstallerRuns) {
  // EXPECT_EXIT runs the block in a child process; status 3 would show that the command returned,
  // so 0 proves the updater's own exit ran; the installer's marker still appears afterwards.
  offer("0.2.0", keys_);
  EXPECT_EXIT(
      {
        (void)check_and_install_update(state_, builder({}, true));
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(test::wait_for_file(marker_), "--passive --restart\n");
}

// Every case must fail with its message's prefix and leave nothing installed, and the marker must
// never appear across all cases.
TEST_F(UpdateCommandsTest, AnUnverifiedPackageIsNeverStarted) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string pubkey;
    std::string message;
  } cases[] = {
      {"changed after signing",
       [&] {
         offer("0.2.0", keys_);
         // Replacing the served package after signing makes its bytes differ from the signed ones.
         feed_.put("packages/quorvel-0.2.0.run", installer_ + "echo more\n");
       },
       "", "update install failed: signature verification failed"},
      {"signed with another key", [&] { offer("0.2.0", other_keys_); }, "",
       "update install failed: the signature was made with key "},
      {"checked against another key", [&] { offer("0.2.0", keys_); }, other_keys_.pubkey_setting(),
       "update install failed: the signature was made with key "},
      {"missing on the server",
       [&] {
         offer("0.2.0", keys_);
         // The manifest points at a path the feed never got, so the download fails with 404 before
         // any check of the signature.
         feed_.put("updates/latest.json", R"({"version":"0.2.0","platforms":{")" + upd::default_env().target +
                                              R"(":{"url":")" + feed_.base_url() + R"(/packages/gone.run","signature":"c2ln"}}})");
       },
       "", "update install failed: Download request failed with status: 404"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    auto r = check_and_install_update(state_, builder(c.pubkey));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
    EXPECT_TRUE(nothing_installed());
  }
  EXPECT_FALSE(fs::exists(marker_));
}

// Each row names the failing step by its prefix and says whether the feed was reached; row three
// shows an empty URL fails before the bad key is looked at, and row four that a bad key fails
// before any connection.
TEST_F(UpdateCommandsTest, EachStepsFailureCarriesItsPrefix) {
  struct Case {
    std::string api_url;
    std::string pubkey;
    std::string message;
    bool feed_asked;
  } cases[] = {
      {"", "", "bad update endpoint: relative URL without a base", false},
      {"http://127.0.0.1:1", "", "updater endpoints failed: The configured updater endpoint must use a secure protocol like `https`.", false},
      {"", "bm90IGEga2V5", "bad update endpoint: relative URL without a base", false},
      {"https://127.0.0.1:1", "bm90IGEga2V5", "updater init failed: invalid public key: ", false},
      {"/nothing-here/", "", "update check failed: Update feed request failed with status: 404", true},
  };
  for (const auto& c : cases) {
    for (auto [name, command] : kCommands) {
      SCOPED_TRACE(std::string(name) + " with " + c.api_url);
      // The count taken before each call tells whether that call reached the feed.
      std::size_t asked = feed_.requests().size();
      // Rows starting with "/" are paths under the running feed.
      state_.api_url.set(c.api_url.starts_with("/") ? feed_.base_url() + c.api_url : c.api_url);
      auto r = command(state_, builder(c.pubkey));
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
      EXPECT_EQ(feed_.requests().size() > asked, c.feed_asked);
    }
  }
  // The plain-http case points at the feed itself: it must not be asked either.
  std::size_t asked = feed_.requests().size();
  // The port is the text after the last colon of base_url, so the plain-http URL names the live
  // feed, and its request count must still not grow.
  state_.api_url.set("http://127.0.0.1:" + feed_.base_url().substr(feed_.base_url().rfind(':') + 1));
  EXPECT_FALSE(check_update_available(state_, builder()).ok());
  EXPECT_EQ(feed_.requests().size(), asked);
  EXPECT_TRUE(nothing_installed());
}

}  // namespace
