// Reading the files the program keeps in its data folder.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace quorvel {

// Reads a whole regular file of at most `max_bytes` as UTF-8 text; fails on
// anything else, on I/O errors and on invalid UTF-8.
Result<std::string> read_text_file(const std::filesystem::path& path, std::size_t max_bytes);
// No file the program keeps comes near this size.
inline constexpr std::size_t STORED_FILE_MAX_BYTES = 16 * 1024;

}  // namespace quorvel
