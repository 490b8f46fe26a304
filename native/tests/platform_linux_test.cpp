#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "platform/linux/network_linux.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace quorvel::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::write_file;

TEST(PlatformLinux, RandomBytesDiffer) {
  std::array<std::uint8_t, 32> a{}, b{};
  ASSERT_TRUE(random_bytes(a));
  ASSERT_TRUE(random_bytes(b));
  EXPECT_NE(a, b);
  EXPECT_TRUE(random_bytes(std::span<std::uint8_t>()));
}

TEST(PlatformLinux, RunAndCaptureBothStreams) {
  auto r = run_and_capture("sh", {"-c", "printf 'out\\n'; printf 'err' >&2; exit 3"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(run_and_capture("quorvel-no-such-program", {}));
}

TEST(PlatformLinux, SpawnDetachedStartsProgram) {
  TempDir dir;
  auto marker = dir / "marker";
  ASSERT_TRUE(spawn_detached("sh", {"-c", "echo started > '" + marker.string() + "'"}));
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) usleep(10000);
  EXPECT_TRUE(std::filesystem::exists(marker));
  auto missing = spawn_detached("quorvel-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("os error"), std::string::npos);
}

TEST(PlatformLinux, MacAddressFromSysfs) {
  TempDir net;
  auto iface = [&](const char* name, const char* type, const char* addr) {
    std::filesystem::create_directories(net / name);
    write_file(net / name / "type", type);
    write_file(net / name / "address", addr);
  };
  iface("lo", "772", "00:00:00:00:00:00\n");
  iface("dummy0", "1", "00:00:00:00:00:00\n");
  iface("eth1", "1", "0a:1b:2c:3d:4e:5f\n");
  iface("eth0", "1", "aa:bb:cc:dd:ee:01\n");
  EXPECT_EQ(mac_address_from_sysfs(net.path()), "AA-BB-CC-DD-EE-01");
  TempDir empty;
  EXPECT_EQ(mac_address_from_sysfs(empty.path()), std::nullopt);
  auto real = mac_address();
  if (real) {
    EXPECT_EQ(real->size(), 17u);
  }
}

TEST(PlatformLinux, Folders) {
  TempDir home;
  {
    ScopedEnv env{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", ""}};
    EXPECT_EQ(roaming_app_data_dir(), std::filesystem::path("/cfg"));
    EXPECT_EQ(local_app_data_dir(), home / ".local/share");
  }
  {
    ScopedEnv env{{"TMPDIR", "relative/tmp"}};
    EXPECT_EQ(temp_dir(), std::filesystem::path("/tmp"));
  }
  auto nested = home / "a" / "b";
  ASSERT_TRUE(create_dir_all(nested));
  ASSERT_TRUE(create_dir_all(nested));  // already there
  EXPECT_EQ(std::filesystem::status(nested).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  write_file(home / "f", "x");
  EXPECT_FALSE(create_dir_all(home / "f" / "sub"));

  // Rewriting a wider file makes it owner-only.
  write_file(home / "secret", "old");
  std::filesystem::permissions(home / "secret", std::filesystem::perms::all);
  ASSERT_TRUE(platform::write_file(home / "secret", "new", true));
  EXPECT_EQ(test::read_file(home / "secret"), "new");
  EXPECT_EQ(std::filesystem::status(home / "secret").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(PlatformLinux, WriteFileReplacesTheFileWholeAndNeverWritesThroughIt) {
  TempDir home;
  namespace fs = std::filesystem;
  write_file(home / "notes.txt", "notes");
  fs::permissions(home / "notes.txt", fs::perms(0644));
  write_file(home / "old", "old");
  fs::create_hard_link(home / "old", home / "hardlink");
  fs::create_symlink(home / "notes.txt", home / "symlink");
  fs::create_symlink(home / "planted", home / "dangling");
  for (const char* name : {"hardlink", "symlink", "dangling"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(platform::write_file(home / name, "new", true));
    EXPECT_FALSE(fs::is_symlink(home / name));
    EXPECT_EQ(test::read_file(home / name), "new");
    EXPECT_EQ(fs::status(home / name).permissions(), fs::perms(0600));
  }
  // What the old names pointed at is untouched.
  EXPECT_EQ(test::read_file(home / "old"), "old");
  EXPECT_EQ(test::read_file(home / "notes.txt"), "notes");
  EXPECT_EQ(fs::status(home / "notes.txt").permissions(), fs::perms(0644));
  EXPECT_FALSE(fs::exists(home / "planted"));
  // No temporary file is left behind, also when the rename fails.
  fs::create_directory(home / "folder");
  EXPECT_FALSE(platform::write_file(home / "folder", "x", true));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(home.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"notes.txt", "old", "hardlink", "symlink", "dangling", "folder"}));
}

TEST(PlatformLinux, ReadRegularFileRefusesAnythingElse) {
  TempDir home;
  namespace fs = std::filesystem;
  write_file(home / "ten", "0123456789");
  auto exact = read_regular_file(home / "ten", 10);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact.value(), "0123456789");
  ASSERT_EQ(0, ::mkfifo((home / "fifo").c_str(), 0600));  // no writer: a blocking open would wait for good
  fs::create_symlink("/dev/zero", home / "zero");
  struct Case {
    const char* name;
    fs::path path;
    std::size_t max;
    std::string error;
  } cases[] = {
      {"one byte too many", home / "ten", 9, "file larger than 9 bytes"},
      {"pipe", home / "fifo", 100, "not a regular file"},
      {"link to a device", home / "zero", 100, "not a regular file"},
      {"folder", home.path(), 100, "not a regular file"},
      {"missing", home / "missing", 100, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_regular_file(c.path, c.max);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(PlatformLinux, PrivateFolderChecks) {
  TempDir home;
  namespace fs = std::filesystem;
  ScopedEnv env{{"TMPDIR", home.path().string()}};
  EXPECT_EQ(private_temp_dir(), home / ("quorvel-" + std::to_string(::geteuid())));
  fs::create_directory(home / "open");
  fs::permissions(home / "open", fs::perms(0755));
  fs::create_directory(home / "shared");
  fs::permissions(home / "shared", fs::perms(0775));
  fs::create_directory_symlink(home.path(), home / "link");
  struct Case {
    fs::path dir;
    bool strict;
    const char* error_ends;  // empty: accepted
  } cases[] = {
      {home.path(), true, ""},
      {home / "open", false, ""},
      {home / "link", false, ""},
      {home / "open", true, " is open to other users; make it owner-only (chmod 700)"},
      {home / "shared", false, " can be changed by other users; make it owner-only (chmod 700)"},
      {home / "link", true, " is not a folder"},
      {home / "missing", false, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir.string() + (c.strict ? " strict" : ""));
    auto r = check_private_dir(c.dir, c.strict);
    if (*c.error_ends == '\0') {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().ends_with(c.error_ends)) << r.error();
    }
  }
  if (::geteuid() == 0) {
    fs::create_directory(home / "theirs");
    ASSERT_EQ(0, ::chown((home / "theirs").c_str(), 65534, 65534));
    auto r = check_private_dir(home / "theirs", false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (home / "theirs").string() + " belongs to another user");
  }
}

TEST(PlatformLinux, ProcessArgumentsNameThisProgram) {
  auto args = process_arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("platform_linux_test"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::platform
