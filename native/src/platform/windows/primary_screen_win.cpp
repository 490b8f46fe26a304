/*
 * Width and height in pixels of the primary monitor, read from the system metrics.
 */
#include <windows.h>

#include "platform/platform.h"

namespace quorvel::platform {

ScreenSize primary_screen_size() { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

}  // namespace quorvel::platform
