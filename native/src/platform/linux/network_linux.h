#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::platform {

// The first non-loopback interface (by name) under a /sys/class/net-like folder.
std::optional<std::string> mac_address_from_sysfs(const std::filesystem::path& net_dir);

}  // namespace quorvel::platform
