#include "app/settings.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(Settings, SettingsModuleCarriesTheNativeValues) {
  Settings s{"ws://127.0.0.1:9/ws", "ws://127.0.0.1:10", "http://127.0.0.1:11",
             R"([{"urls":["turn:127.0.0.1:3478"],"username":"u","credential":"p\"q"}])"};
  EXPECT_EQ(settings_module(s),
            "export const SERVER_WS = \"ws://127.0.0.1:9/ws\";\n"
            "export const SERVER_WS_FALLBACK = \"ws://127.0.0.1:10\";\n"
            "export const SERVER_API = \"http://127.0.0.1:11\";\n"
            "export const ICE_SERVERS = [{\"credential\":\"p\\\"q\",\"urls\":[\"turn:127.0.0.1:3478\"],"
            "\"username\":\"u\"}];\n");
  // A list that does not parse gives the built-in one rather than a broken module.
  s.ice_servers_json = "[{";
  EXPECT_NE(settings_module(s).find("export const ICE_SERVERS = [{\"urls\":[\"stun:"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
