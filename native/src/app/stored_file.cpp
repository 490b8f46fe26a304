/*
 * Reads a regular file of at most max_bytes and accepts its contents only if they are valid UTF-8.
 */
#include "app/stored_file.h"

#include "common/utf8.h"
#include "platform/platform.h"

namespace quorvel {

Result<std::string> read_text_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto bytes = platform::read_regular_file(path, max_bytes);
  if (!bytes) return bytes;
  // Bytes that are read but are not valid UTF-8 are rejected, not returned.
  if (!is_valid_utf8(bytes.value())) return err("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace quorvel
