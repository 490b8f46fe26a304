// Executables carry no icon resources here: the desktop takes the program's
// icon from its desktop entry.
#include "platform/platform.h"

namespace quorvel::platform {

ScreenSize standard_icon_size() { return {}; }

std::optional<IconBitmaps> load_app_icon(int /*resource*/, int /*width*/, int /*height*/) { return std::nullopt; }

}  // namespace quorvel::platform
