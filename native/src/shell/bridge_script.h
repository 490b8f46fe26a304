// The page bridge's script, injected into every page at document creation,
// before any page script. It defines window.__QUORVEL__ only on pages of the
// app's own origin; the native side checks every call again.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::shell {

// The attribute that marks the page's own title bar as the window's drag region.
inline constexpr std::string_view DRAG_REGION_ATTRIBUTE = "data-quorvel-drag-region";

// `channel_js` is qwebchannel.js; the result is one script.
std::string bridge_script(std::string_view channel_js, std::string_view app_origin);

}  // namespace quorvel::shell
