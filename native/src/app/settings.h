// The built-in endpoints. Each is a setting: the value here is the default,
// and an environment variable read at start-up replaces it.
#pragma once

#include <string>

namespace quorvel {

// Secure WebSocket signalling endpoint (path /ws).
inline constexpr const char* DEFAULT_SIGNALING_URL = "wss://quorvel.live/ws";
// Plain WebSocket fallback at a fixed address of the service, for networks
// that break TLS; the own TURN server shares this address.
inline constexpr const char* DEFAULT_SIGNALING_FALLBACK_URL = "ws://203.0.113.10:7070";
// Device registry and update feed origin: scheme and host only.
inline constexpr const char* DEFAULT_API_URL = "https://quorvel.live";
// STUN and TURN servers as the page's RTCIceServer list (JSON): public STUN,
// the own TURN server, then a public relay of last resort.
inline constexpr const char* DEFAULT_ICE_SERVERS =
    R"([{"urls":["stun:stun.quorvel.live:19302","stun:stun2.quorvel.live:19302"]},)"
    R"({"urls":["turn:203.0.113.10:3478","turn:203.0.113.10:3478?transport=tcp",)"
    R"("turns:203.0.113.10:5349?transport=tcp"],"username":"quorvel","credential":"QvTurnRelayPass2026!xy"},)"
    R"({"urls":["turn:relay.quorvel.live:443?transport=tcp"],"username":"quorvelrelayuser",)"
    R"("credential":"quorvelrelayuser"}])";

struct Settings {
  std::string signaling_url;
  std::string signaling_fallback_url;
  std::string api_url;
  std::string ice_servers_json;
};

// Defaults overridden by QUORVEL_SIGNALING_URL, QUORVEL_SIGNALING_FALLBACK_URL,
// QUORVEL_API_URL and QUORVEL_ICE_SERVERS. Read once, on first use.
const Settings& settings();

// The page's endpoint constants as an ES module, equal to the native values;
// the shell serves it as "/settings.js".
std::string settings_module(const Settings& settings);

// The update feed under the built-in API base: the one the shell's manifest lists.
std::string default_update_endpoint();

}  // namespace quorvel
