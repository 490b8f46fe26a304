/*
 * Tests setup_app_for on a fake app handle: in host-only mode the window labelled main gets the
 * host title, otherwise its title stays as is. With no main window the call still succeeds and
 * creates none.
 */
#include "app/setup.h"

#include <gtest/gtest.h>

#include "app/startup.h"
#include "support/fake_app_handle.h"

namespace quorvel {
namespace {

TEST(SetupApp, RetitlesTheMainWindowInHostOnlyMode) {
  for (bool host_only : {false, true}) {
    test::FakeAppHandle app;
    shell::WindowSettings main;
    main.label = "main";
    main.title = "Quorvel";
    ASSERT_TRUE(app.create_window(main, nullptr));
    EXPECT_TRUE(setup_app_for(app, host_only));
    EXPECT_EQ(app.windows["main"]->settings.title, host_only ? "Quorvel Host" : "Quorvel");
  }
}

TEST(SetupApp, WithoutAMainWindowNothingHappens) {
  test::FakeAppHandle app;
  EXPECT_TRUE(setup_app_for(app, true));
  EXPECT_TRUE(app.windows.empty());
}

}  // namespace
}  // namespace quorvel
