// Session, URL and device commands: what the page may know of this host's
// credentials and identity, and the two addresses the native side keeps.
#pragma once

#include <string>

#include "app/app_state.h"
#include "common/json_util.h"
#include "common/result.h"

namespace quorvel::commands {

// {"id","password","signaling_url"} in this order.
OrderedJson session_info_json(const SessionInfo& session);

Result<OrderedJson> get_session_info(AppState& state);
Result<OrderedJson> regenerate_session(AppState& state);
Result<OrderedJson> set_signaling_url(const std::string& url, AppState& state);
Result<OrderedJson> set_api_url(const std::string& url, AppState& state);
Result<OrderedJson> get_api_url(AppState& state);
// {"device_id","public_key_b64","mac_address"}; the secret never leaves.
Result<OrderedJson> get_device_info(AppState& state);
// Ed25519 signature of the challenge's bytes, URL-safe base64 without padding.
Result<OrderedJson> sign_device_challenge(const std::string& challenge, AppState& state);

// The signature itself, for a stored seed in standard base64.
Result<std::string> sign_with_secret_b64(const std::string& secret_b64, const std::string& message);

}  // namespace quorvel::commands
