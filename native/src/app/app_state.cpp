/*
 * Gives the one process-wide clipboard mutex, built as a function-local static on its first call.
 */
#include "app/app_state.h"

namespace quorvel {

std::mutex& CLIPBOARD_LOCK() {
  static std::mutex m;
  return m;
}

}  // namespace quorvel
