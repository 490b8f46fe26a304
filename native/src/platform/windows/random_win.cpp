/*
 * Fills a buffer from the system's preferred random generator in calls of at most 0x10000000
 * bytes, so each length fits a ULONG; false at the first call that fails.
 */
#include <windows.h>
#include <bcrypt.h>

#include "platform/platform.h"

namespace quorvel::platform {

bool random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ULONG chunk = out.size() - done > 0x10000000 ? 0x10000000 : static_cast<ULONG>(out.size() - done);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    done += chunk;
  }
  return true;
}

}  // namespace quorvel::platform
