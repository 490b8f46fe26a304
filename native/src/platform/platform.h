// Everything the native half asks of the operating system. One backend per
// platform implements these (linux/, windows/); nothing above this layer
// includes an OS header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorvel::platform {

// --- folders --------------------------------------------------------------
// The per-user roaming and local application-data folders (XDG config and data
// homes on Linux). Absent when the system cannot name them.
std::optional<std::filesystem::path> roaming_app_data_dir();
std::optional<std::filesystem::path> local_app_data_dir();
// The system's temporary folder.
std::filesystem::path temp_dir();
// The user's download folder (never absent: falls back to the home folder).
std::filesystem::path downloads_dir();

// Creates a folder and its missing parents; the folders created are owner-only.
Result<void> create_dir_all(const std::filesystem::path& dir);
// Writes a whole file, replacing its content; a new or rewritten file is owner-only
// when `owner_only` is set.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, bool owner_only);

// --- randomness -----------------------------------------------------------
// Fills `out` from the system's cryptographic random source; false when it fails.
bool random_bytes(std::span<std::uint8_t> out);

// --- processes ------------------------------------------------------------
struct ProcessOutput {
  int exit_code = -1;
  std::string out;
  std::string err;
};
// Starts `program` (looked up on PATH), captures both output streams and waits
// for it to end. Absent when it cannot be started or waited for.
std::optional<ProcessOutput> run_and_capture(const std::string& program, const std::vector<std::string>& args);
// Starts `program` without waiting for it. Error text is the system's message.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// --- network --------------------------------------------------------------
// The hardware address of the first non-loopback adapter, as getmac prints it
// ("00-1A-2B-3C-4D-5E"); absent when none is found.
std::optional<std::string> mac_address();

// --- threads --------------------------------------------------------------
// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it to
// end. Error text when the thread cannot be started.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

// --- user -----------------------------------------------------------------
// True when the process runs with the superuser's rights.
bool running_as_root();

// --- command line ---------------------------------------------------------
// The process's argument list as the system holds it now, the program first.
std::vector<std::string> process_arguments();

}  // namespace quorvel::platform
