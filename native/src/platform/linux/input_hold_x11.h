// The X connection that shows this program's own windows: the only client
// whose grab lets injected input reach them while keeping it from everyone else.
#pragma once

#include <xcb/xcb.h>

namespace quorvel::platform {

// Hands over the toolkit's connection (nullptr takes it back before it closes).
void set_own_windows_connection(xcb_connection_t* connection);

}  // namespace quorvel::platform
