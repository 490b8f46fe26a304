#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/test_support.h"

namespace quorvel::platform {
namespace {

TEST(PlatformWindows, RandomBytesDiffer) {
  std::array<std::uint8_t, 32> a{}, b{};
  ASSERT_TRUE(random_bytes(a));
  ASSERT_TRUE(random_bytes(b));
  EXPECT_NE(a, b);
}

TEST(PlatformWindows, KnownFoldersResolve) {
  EXPECT_TRUE(roaming_app_data_dir().has_value());
  EXPECT_TRUE(local_app_data_dir().has_value());
  EXPECT_FALSE(temp_dir().empty());
}

TEST(PlatformWindows, RunAndCaptureKeepsArgumentsIntact) {
  // cmd echoes its command line as given, so quoting mistakes show up here.
  auto r = run_and_capture("cmd", {"/c", "echo", "plain"});
  ASSERT_TRUE(r);
  EXPECT_NE(r->out.find("plain"), std::string::npos);
  EXPECT_EQ(r->exit_code, 0);
  auto code = run_and_capture("cmd", {"/c", "exit 3"});
  ASSERT_TRUE(code);
  EXPECT_EQ(code->exit_code, 3);
  EXPECT_FALSE(run_and_capture("quorvel-no-such-program", {}));
}

TEST(PlatformWindows, FilesAndFolders) {
  test::TempDir dir;
  auto nested = dir / "a" / "b";
  ASSERT_TRUE(create_dir_all(nested));
  ASSERT_TRUE(write_file(nested / "f.json", "{}", true));
  EXPECT_EQ(test::read_file(nested / "f.json"), "{}");
  auto bad = write_file(dir / "missing" / "f.json", "{}", true);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("(os error "), std::string::npos);
}

TEST(PlatformWindows, ProcessArgumentsNameThisProgram) {
  auto args = process_arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("platform_windows_test"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::platform
