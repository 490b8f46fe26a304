#include <gtest/gtest.h>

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

TEST(PlatformLinux, ProcessArgumentsNameThisProgram) {
  auto args = process_arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("platform_linux_test"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::platform
