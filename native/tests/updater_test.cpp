/*
 * Tests the update path end to end: parsing and ordering versions, reading a JSON feed into an
 * offered update, checking minisign signatures, building an updater from settings, and
 * downloading, verifying and installing against an HTTPS feed on loopback. The fixtures supply
 * freshly made signing keys (MinisignKeys) and a local feed server (UpdateFeed), and the updater
 * trusts that server only when given its CA file. Each Updater gets an UpdaterEnv whose temp_dir
 * is a test folder and whose exit callback records codes instead of ending the process. That lets
 * tests check that a failed step leaves the folder empty and calls no exit. Each test builds
 * through UpdaterBuilder first, then calls check, download, install or download_and_install.
 */
#include "update/updater.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "common/base64.h"
#include "support/test_support.h"
#include "support/update_feed.h"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::update;
using quorvel::test::base64;

namespace {

// Parses a version the test expects to be valid; a failure is reported as a non-fatal expectation
// and yields a default SemVer, so the comparison that uses it still runs.
SemVer v(const char* text) {
  auto r = parse_semver(text);
  EXPECT_TRUE(r.ok()) << text << ": " << r.error();
  return r.ok() ? r.value() : SemVer{};
}

TEST(SemVerTest, ParsesAndRefusesByTheGrammar) {
  // Prerelease identifiers may be made of hyphens, and build metadata may follow a prerelease; the
  // last case has a major equal to the largest 64-bit unsigned value, so it must be read without
  // overflow.
  for (const char* good : {"0.1.6", "0.2.0", "10.20.30", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x-y-z.--",
                           "1.0.0+build.001", "1.0.0-rc.1+sha.5114f85", "18446744073709551615.0.0"}) {
    EXPECT_TRUE(parse_semver(good).ok()) << good;
  }
  // Refused: fewer or more than three core numbers, leading zeros in a core number or a numeric
  // prerelease identifier, a prefix or leading space, an empty prerelease, build or identifier, an
  // underscore, a major one past the 64-bit maximum, and a sign.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "v1.2.3", "1.2.3-", "1.2.3-01",
                          "1.2.3-a..b", "1.2.3+", "1.2.3-a_b", " 1.2.3", "18446744073709551616.0.0", "-1.0.0"}) {
    EXPECT_FALSE(parse_semver(bad).ok()) << bad;
  }
  // Only the message for a missing core number is pinned word for word.
  EXPECT_EQ(parse_semver("1.2").error(), "invalid version `1.2`: expected MAJOR.MINOR.PATCH");
}

TEST(SemVerTest, OrdersByPrecedence) {
  // Each ranks strictly below the next.
  const char* chain[] = {"0.1.5",       "0.1.6-rc.1",   "0.1.6",         "0.1.10",        "0.2.0",
                         "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                         "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",          "2.0.0",         "2.1.0"};
  // Each adjacent pair is checked both ways; numeric identifiers compare as numbers, so 0.1.6
  // ranks below 0.1.10 and beta.2 below beta.11, and a prerelease ranks below its release.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_LT(v(chain[i]), v(chain[i + 1])) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(v(chain[i + 1]), v(chain[i]));
  }
  // Build metadata takes no part in precedence, so equality ignores it.
  EXPECT_EQ(v("0.2.0+build.7"), v("0.2.0"));
}

// Wraps a version and a raw JSON object of platforms into a complete feed body.
std::string feed_json(const std::string& version, const std::string& platforms) {
  return R"({"version":")" + version + R"(","notes":"n","pub_date":"2026-12-01T00:00:00Z","platforms":)" + platforms +
         "}";
}

TEST(FeedTest, OffersOnlyANewerVersionWithAPackageForThisPlatform) {
  // The windows-x86_64 entry is empty, which passes because only the requested platform's entry is
  // read.
  const std::string platforms = R"({"linux-x86_64":{"url":"https://x/p","signature":"c2ln"},"windows-x86_64":{}})";
  auto offered = read_feed(feed_json("0.2.0", platforms), v("0.1.6"), "linux-x86_64");
  ASSERT_TRUE(offered.ok()) << offered.error();
  ASSERT_TRUE(offered.value().has_value());
  EXPECT_EQ(offered.value()->version, "0.2.0");
  EXPECT_EQ(offered.value()->notes, "n");
  EXPECT_EQ(offered.value()->pub_date, "2026-12-01T00:00:00Z");
  EXPECT_EQ(offered.value()->url, "https://x/p");
  EXPECT_EQ(offered.value()->signature, "c2ln");

  // Not newer: no update, and the rest of the feed is not needed.
  for (const char* same_or_older : {"0.1.6", "0.1.6+rebuild", "0.1.6-rc.2", "0.1.0"}) {
    // These bodies carry only a version, so success shows read_feed returns no update before it
    // looks for platforms; 0.1.6+rebuild equals the current version by precedence and 0.1.6-rc.2
    // ranks below it.
    auto r = read_feed(R"({"version":")" + std::string(same_or_older) + R"("})", v("0.1.6"), "linux-x86_64");
    ASSERT_TRUE(r.ok()) << same_or_older << ": " << r.error();
    EXPECT_FALSE(r.value().has_value()) << same_or_older;
  }

  // Each body must fail with an error that begins with message; for text that is not JSON only the
  // prefix is pinned, leaving the parser's own detail free.
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {"not json", "invalid update feed: "},
      {"[]", "invalid update feed: expected a map, not sequence"},
      {R"({"notes":"x"})", "invalid update feed: missing `version`"},
      {R"({"version":2})", "invalid update feed: `version` must be a string, not integer `2`"},
      {R"({"version":"v0.2.0"})", "invalid update feed: invalid version `v0.2.0`"},
      {R"({"version":"0.2.0"})", "invalid update feed: missing `platforms` map"},
      {feed_json("0.2.0", R"({"windows-x86_64":{"url":"u","signature":"s"}})"),
       "the update feed has no package for platform linux-x86_64"},
      {feed_json("0.2.0", R"({"linux-x86_64":{"url":"u"}})"), "invalid update feed: missing `signature`"},
  };
  for (const auto& c : cases) {
    auto r = read_feed(c.body, v("0.1.6"), "linux-x86_64");
    ASSERT_FALSE(r.ok()) << c.body;
    // rfind with a start position of 0 can only match at the front, so comparing its result with 0
    // tests for a prefix.
    EXPECT_EQ(r.error().rfind(c.message, 0), 0u) << c.body << " -> " << r.error();
  }
}

// Signatures made by the minisign tool, checked by our verifier.
class MinisignTest : public ::testing::Test {
 protected:
  // Both key pairs must have been made without error; the package file is written, and the public
  // key setting, which is base64 of the whole key file, is decoded and parsed into key_, the key
  // every test verifies against.
  void SetUp() override {
    ASSERT_EQ(keys_.error(), "");
    ASSERT_EQ(other_.error(), "");
    test::write_file(file_, message_);
    auto pub = base64_decode(keys_.pubkey_setting());
    ASSERT_TRUE(pub);
    auto key = parse_minisign_public_key(std::string(pub->begin(), pub->end()));
    ASSERT_TRUE(key.ok()) << key.error();
    key_ = key.value();
  }

  // Signs file_ with the given keys, where prehashed picks the algorithm and comment becomes the
  // trusted comment, and returns the decoded signature file text, or empty if decoding fails.
  std::string sig_file(const test::MinisignKeys& keys, bool prehashed, const std::string& comment = "c") {
    auto decoded = base64_decode(keys.sign(file_, prehashed, comment));
    EXPECT_TRUE(decoded);
    return decoded ? std::string(decoded->begin(), decoded->end()) : std::string();
  }

  // Members initialise in declaration order, so the folders exist before the keys that use their
  // paths and before file_, which joins dir_.
  test::TempDir dir_, other_dir_;
  test::MinisignKeys keys_{dir_.path()};
  test::MinisignKeys other_{other_dir_.path()};
  fs::path file_ = dir_ / "package";
  // The 100000 bytes of filler make the signed message large rather than a few bytes.
  std::string message_ = std::string("#!/bin/sh\necho installer\n") + std::string(100000, 'x');
  MinisignPublicKey key_{};
};

TEST_F(MinisignTest, AcceptsBothAlgorithmsAndEveryTamperingFails) {
  // Each check runs under both signing algorithms.
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "prehashed" : "legacy");
    std::string sig = sig_file(keys_, prehashed, "timestamp:1\tfile:package");
    auto ok = verify_minisign(key_, sig, message_);
    EXPECT_TRUE(ok.ok()) << ok.error();

    std::string changed = message_;
    // Flipping one bit in the middle or appending one newline changes the message, so the file
    // signature must fail.
    changed[changed.size() / 2] ^= 1;
    EXPECT_EQ(verify_minisign(key_, sig, changed).error(), "signature verification failed");
    EXPECT_EQ(verify_minisign(key_, sig, message_ + "\n").error(), "signature verification failed");

    std::string forged = sig;
    // Replacing the 11 characters of timestamp:1 leaves the file signature intact but breaks the
    // separate signature over the trusted comment, which yields its own error.
    forged.replace(forged.find("timestamp:1"), 11, "timestamp:2");
    EXPECT_EQ(verify_minisign(key_, forged, message_).error(), "trusted comment signature verification failed");

    // The same signature bytes under the other algorithm mark must not pass.
    auto lines = sig.substr(0, sig.find('\n') + 1);
    // lines holds the first line, the untrusted comment, with its newline; the line after it is
    // the base64 signature line, decoded here.
    auto raw = base64_decode(sig.substr(lines.size(), sig.find('\n', lines.size()) - lines.size()));
    ASSERT_TRUE(raw);
    (*raw)[1] = prehashed ? 'd' : 'D';
    // Byte 1 of the decoded line is overwritten with the other algorithm's mark, re-encoded and
    // put back in place of the original line, so that byte is the only change.
    std::string flipped = sig;
    flipped.replace(lines.size(), sig.find('\n', lines.size()) - lines.size(), base64_encode(*raw));
    EXPECT_EQ(verify_minisign(key_, flipped, message_).error(), "signature verification failed");
  }
}

TEST_F(MinisignTest, RefusesOtherKeysAndBrokenFiles) {
  // A signature from the other key pair is refused by its key ID, and the error names that ID.
  std::string foreign = sig_file(other_, true);
  auto r = verify_minisign(key_, foreign, message_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("the signature was made with key ", 0), 0u) << r.error();

  // A key that claims the signer's ID but holds other key bytes.
  MinisignPublicKey impostor = key_;
  // The impostor keeps key_id and flips one bit of the key bytes, so the ID matches and only the
  // signature check itself can refuse it.
  impostor.key[0] ^= 0x40;
  std::string own = sig_file(keys_, true);
  EXPECT_EQ(verify_minisign(impostor, own, message_).error(), "signature verification failed");

  // Broken files: empty, a comment line alone, cut short by 10 characters, and with the first line
  // removed.
  for (std::string broken : {std::string(), std::string("untrusted comment: x\n"), own.substr(0, own.size() - 10),
                             own.substr(own.find('\n') + 1)}) {
    EXPECT_FALSE(verify_minisign(key_, broken, message_).ok()) << broken;
  }
  EXPECT_FALSE(parse_minisign_public_key("untrusted comment: x\nAAAA\n").ok());
  // A first line without the untrusted comment prefix is refused even when the key line decodes to
  // 42 bytes.
  EXPECT_FALSE(parse_minisign_public_key("no comment\n" + base64(std::string(42, 'E'))).ok());
}

TEST(ManifestKeyTest, IsTheCommittedPublicKeyFile) {
  // QUORVEL_SOURCE_DIR must name the source tree for the committed key file to be found.
  const char* src = std::getenv("QUORVEL_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  std::string file = test::read_file(fs::path(src) / "native/src/update/updater.pub");
  // Base64 of a 114-byte file is 114 / 3 * 4 = 152 characters, so the two sizes are consistent
  // with MANIFEST_PUBKEY being that file encoded.
  EXPECT_EQ(file.size(), 114u);
  EXPECT_EQ(std::string(MANIFEST_PUBKEY).size(), 152u);
  EXPECT_EQ(base64(file), MANIFEST_PUBKEY);
  auto key = parse_minisign_public_key(file);
  ASSERT_TRUE(key.ok()) << key.error();
  // The comment ends with the key's ID as minisign prints it.
  std::string first_line = file.substr(0, file.find('\n'));
  char id[17];
  // key_id is written last byte first as uppercase hex, two digits per byte, filling 16 characters
  // plus the terminator in id[17]; each snprintf with size 3 writes two digits and a NUL that the
  // next pass overwrites.
  for (int i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", key.value().key_id[7 - i]);
  EXPECT_TRUE(first_line.ends_with(id)) << first_line;

  // The shipped settings, with the committed key, must build.
  auto built = UpdaterBuilder(manifest_settings()).build();
  EXPECT_TRUE(built.ok()) << built.error();
}

TEST(UpdaterBuilderTest, TakesOnlyHttpsEndpointsAndSoundSettings) {
  UpdaterBuilder b(manifest_settings());
  // Each insecure URL is paired with a valid one, so one bad endpoint refuses the whole list;
  // httpsx shows that a scheme merely starting with https is not enough.
  for (const char* insecure : {"http://127.0.0.1/updates/latest.json", "ftp://example.com/x", "file:///tmp/feed",
                               "httpsx://example.com/", "no-scheme"}) {
    EXPECT_EQ(b.set_endpoints({"https://ok.example/f", insecure}).error(),
              "The configured updater endpoint must use a secure protocol like `https`.")
        << insecure;
  }
  // The scheme is matched without regard to case.
  EXPECT_TRUE(b.set_endpoints({"https://a.example/f", "HTTPS://b.example/f"}).ok());

  // Applies one change to the shipped settings, builds, and returns the error text, or empty on
  // success.
  auto with = [](auto change) {
    UpdaterSettings s = manifest_settings();
    change(s);
    auto r = UpdaterBuilder(s).build();
    return r.ok() ? std::string() : r.error();
  };
  // A setting that is not base64 and one that decodes to a key file with a short key line give
  // different errors.
  EXPECT_EQ(with([](UpdaterSettings& s) { s.pubkey = "%%"; }), "invalid public key: the setting is not base64");
  EXPECT_EQ(with([](UpdaterSettings& s) { s.pubkey = base64("untrusted comment: x\nAAAA\n"); }),
            "invalid public key: the key line is not 42 bytes of base64");
  EXPECT_EQ(with([](UpdaterSettings& s) { s.install_mode = "loud"; }), "unknown install mode `loud`");
  EXPECT_EQ(with([](UpdaterSettings& s) { s.endpoints.clear(); }), "no updater endpoints are configured");
}

// The plug-in against a real HTTPS feed on loopback.
class UpdaterFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(feed_.error(), "");
    ASSERT_EQ(keys_.error(), "");
  }

  // Builds an updater that trusts the test keys; an empty ca_file leaves the feed's own
  // certificate untrusted, tweak runs after the defaults are set, and an empty endpoint means the
  // feed's latest.json.
  Result<Updater> updater(std::string ca_file, const std::function<void(UpdaterEnv&)>& tweak = {},
                          const std::string& endpoint = "") {
    UpdaterSettings s = manifest_settings();
    s.pubkey = keys_.pubkey_setting();
    UpdaterEnv env = default_env();
    env.ca_file = std::move(ca_file);
    env.temp_dir = install_dir_.path();
    env.exit = [this](int code) { exit_codes_.push_back(code); };
    if (tweak) tweak(env);
    UpdaterBuilder b(s, env);
    EXPECT_TRUE(b.set_endpoints({endpoint.empty() ? feed_.base_url() + "/latest.json" : endpoint}).ok());
    return b.build();
  }

  test::UpdateFeed feed_;
  test::TempDir key_dir_, install_dir_;
  test::MinisignKeys keys_{key_dir_.path()};
  std::vector<int> exit_codes_;
};

TEST_F(UpdaterFeedTest, VerifiesTheFeedsCertificate) {
  // The feed's version equals the current one, so a trusted check succeeds with no update.
  feed_.put("latest.json", R"({"version":"0.1.6"})");
  auto untrusted = updater("");
  ASSERT_TRUE(untrusted.ok()) << untrusted.error();
  auto r = untrusted.value().check();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Update feed request failed: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();

  auto trusted = updater(feed_.ca_file().string());
  ASSERT_TRUE(trusted.ok());
  auto ok = trusted.value().check();
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_FALSE(ok.value().has_value());
  // The feed server logs the fetch as a GET of /latest.json with application/json.
  EXPECT_EQ(feed_.requests().back(), "GET /latest.json application/json");
}

TEST_F(UpdaterFeedTest, DownloadsWithProgressAndNamesAFailedStatus) {
  auto u = updater(feed_.ca_file().string());
  ASSERT_TRUE(u.ok());
  std::string package(300000, 'p');
  feed_.put("pkg/quorvel.run", package);
  // The signature is left empty because download alone does not verify it.
  Update update{"0.2.0", "", "", feed_.base_url() + "/pkg/quorvel.run", ""};
  std::size_t seen = 0;
  std::optional<std::uint64_t> total;
  int finished = 0;
  // The first callback gets each chunk's size and the total size if known; the second runs once
  // when the download ends.
  auto got = u.value().download(
      update, [&](std::size_t chunk, std::optional<std::uint64_t> t) { seen += chunk, total = t; },
      [&] { ++finished; });
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(test::read_file(got.value().path()), package);
  EXPECT_EQ(got.value().size(), package.size());
  EXPECT_EQ(seen, package.size());
  EXPECT_EQ(total, package.size());
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(feed_.requests().back(), "GET /pkg/quorvel.run application/octet-stream");

  { PackageFile dropped = std::move(got.value()); }  // an unused package goes with its folder
  EXPECT_TRUE(fs::is_empty(install_dir_.path()));

  update.url = feed_.base_url() + "/pkg/missing.run";
  // A 404 answer fails with its status and leaves nothing in the folder.
  EXPECT_EQ(u.value().download(update, {}, {}).error(), "Download request failed with status: 404");
  EXPECT_TRUE(fs::is_empty(install_dir_.path()));
}

TEST_F(UpdaterFeedTest, FeedAndPackageAreBoundedInSizeAndTime) {
  // A feed of 2 MB: its first megabyte is all that is taken.
  feed_.put("latest.json", R"({"version":"0.1.6","notes":")" + std::string(2 << 20, 'n') + "\"}");
  auto u = updater(feed_.ca_file().string());
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u.value().check().error(), "Update feed request failed: the answer is larger than 1048576 bytes");

  feed_.put("pkg/quorvel.run", std::string(300000, 'p'));
  Update update{"0.2.0", "", "", feed_.base_url() + "/pkg/quorvel.run", ""};
  // A 100000-byte package limit is below the 300000 bytes served, so the download stops part way.
  auto small = updater(feed_.ca_file().string(), [](UpdaterEnv& env) { env.package_max_bytes = 100000; });
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(small.value().download(update, {}, {}).error(),
            "Download request failed: the answer is larger than 100000 bytes");
  EXPECT_TRUE(fs::is_empty(install_dir_.path()));  // what had arrived is gone with its folder

  // A server that takes the connection and never answers: the request ends at its time limit.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  // The address is zeroed, so bind takes port 0 and the system picks a free one, which getsockname
  // reads back; the socket listens but never accepts, so the TLS handshake gets no answer.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(0, ::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  ASSERT_EQ(0, ::listen(silent, 4));
  ASSERT_EQ(0, ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len));
  const std::string stalled = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/latest.json";
  auto hung = updater(
      feed_.ca_file().string(),
      [](UpdaterEnv& env) {
        // One-second limits keep the stalled requests short.
        env.feed_time_limit = std::chrono::seconds(1);
        env.package_time_limit = std::chrono::seconds(1);
      },
      stalled);
  ASSERT_TRUE(hung.ok());
  auto feed = hung.value().check();
  ASSERT_FALSE(feed.ok());
  EXPECT_NE(feed.error().find("timed out"), std::string::npos) << feed.error();
  update.url = stalled;
  auto package = hung.value().download(update, {}, {});
  ASSERT_FALSE(package.ok());
  EXPECT_NE(package.error().find("timed out"), std::string::npos) << package.error();
  EXPECT_TRUE(fs::is_empty(install_dir_.path()));
  ::close(silent);
}

// A package goes to a file in a private folder of its own as it arrives, never
// whole into memory; one whose signature fails leaves no file, no folder and
// nothing started behind.
TEST_F(UpdaterFeedTest, StreamsThePackageToAPrivateFileAndDropsItUnverified) {
  auto u = updater(feed_.ca_file().string());
  ASSERT_TRUE(u.ok());
  test::TempDir witness;
  const fs::path ran = witness / "ran";
  // The script would create ran if it were ever executed; the 4 MiB of filler makes it arrive in
  // many chunks.
  const std::string package = "#!/bin/sh\ntouch '" + ran.string() + "'\n#" + std::string(4 << 20, 'x') + "\n";
  test::write_file(witness / "signed", package);
  // The served package differs from the signed one by a trailing line, so verification can only
  // fail after the whole body has arrived.
  const std::string served = package + "#changed after signing\n";
  feed_.put("pkg/quorvel.run", served);
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "prehashed" : "legacy");
    Update update{"0.2.0", "", "", feed_.base_url() + "/pkg/quorvel.run", keys_.sign(witness / "signed", prehashed)};
    std::size_t received = 0, calls = 0;
    auto r = u.value().download_and_install(
        update,
        [&](std::size_t chunk, std::optional<std::uint64_t>) {
          received += chunk;
          ++calls;
          std::vector<fs::path> files;
          // At every progress call exactly one regular file exists, holding as many bytes as have
          // arrived, in a folder with mode 0700.
          for (const auto& e : fs::recursive_directory_iterator(install_dir_.path())) {
            if (e.is_regular_file()) files.push_back(e.path());
          }
          EXPECT_EQ(files.size(), 1u) << "after " << received << " bytes";
          if (files.size() != 1) return;
          EXPECT_EQ(fs::file_size(files[0]), received);
          EXPECT_EQ(fs::status(files[0].parent_path()).permissions(), fs::perms::owner_all);
        },
        {});
    // Verification fails under both algorithms, after all served bytes have arrived in more than
    // 10 chunks, leaving an empty folder and no exit call.
    EXPECT_EQ(r.error(), "signature verification failed");
    EXPECT_EQ(received, served.size());
    EXPECT_GT(calls, 10u);
    EXPECT_TRUE(fs::is_empty(install_dir_.path()));
    EXPECT_TRUE(exit_codes_.empty());
  }
  // The unverified script never ran.
  EXPECT_FALSE(fs::exists(ran));
}

TEST_F(UpdaterFeedTest, InstallStartsThePrivatePackageThenExits) {
  auto u = updater(feed_.ca_file().string());
  ASSERT_TRUE(u.ok());
  test::TempDir witness;
  fs::path marker = witness / "marker";
  // The script writes its arguments and the octal modes of itself and its folder to a temporary
  // file, then renames it, so wait_for_file sees only complete content.
  std::string script = "#!/bin/sh\n{ echo \"$@\"; stat -c %a \"$0\" \"$(dirname \"$0\")\"; } > '" + marker.string() +
                       ".tmp' && mv '" + marker.string() + ".tmp' '" + marker.string() + "'\n";
  feed_.put("pkg/quorvel.run", script);
  Update update{"0.2.0", "", "", feed_.base_url() + "/pkg/quorvel.run", ""};
  auto package = u.value().download(update, {}, {});
  ASSERT_TRUE(package.ok()) << package.error();
  // install starts the package with --passive --restart and then calls exit with 0, which the test
  // env records.
  auto r = u.value().install(package.value());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(exit_codes_, std::vector<int>{0});
  EXPECT_EQ(test::wait_for_file(marker), "--passive --restart\n700\n700\n");

  // A folder it cannot write to: nothing runs and the program goes on.
  exit_codes_.clear();
  UpdaterEnv env = default_env();
  // temp_dir names a folder that does not exist, so download fails while making the installer's
  // folder, and exit is not called.
  env.temp_dir = install_dir_ / "missing";
  env.exit = [this](int code) { exit_codes_.push_back(code); };
  UpdaterSettings s = manifest_settings();
  UpdaterBuilder b(s, env);
  auto broken = b.build();
  ASSERT_TRUE(broken.ok());
  auto failed = broken.value().download(update, {}, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("could not make a folder for the installer: ", 0), 0u) << failed.error();
  EXPECT_TRUE(exit_codes_.empty());
}

}  // namespace
