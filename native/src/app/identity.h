// The device identity: an Ed25519 key pair kept for good in the data folder.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvel {

struct DeviceIdentity {
  std::string device_id;       // 64 lower-case hex digits of the public key
  std::string public_key_b64;  // standard padded base64 of the public key
  std::string secret_key_b64;  // the same of the 32-byte seed
  std::optional<std::string> mac_address;
};

inline constexpr const char* DEVICE_IDENTITY_FILE = "device_identity.json";

// The roaming data folder + quorvel/Quorvel/data, or "could not resolve app data dir".
Result<std::filesystem::path> app_data_dir();

Result<DeviceIdentity> load_or_create_device_identity(const std::filesystem::path& folder);
DeviceIdentity create_device_identity();
// The same from a given seed (the key pair of RFC 8032).
DeviceIdentity device_identity_from_seed(std::span<const std::uint8_t, 32> seed, std::optional<std::string> mac);
std::optional<std::string> get_mac_address();
Result<void> save_device_identity(const std::filesystem::path& folder, const DeviceIdentity& identity);

std::string device_identity_to_json(const DeviceIdentity& identity);
Result<DeviceIdentity> device_identity_from_json(std::string_view text);

std::string hex_encode_lower(std::span<const std::uint8_t> bytes);

}  // namespace quorvel
