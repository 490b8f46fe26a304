/*
 * Gives the device a lasting identity: an Ed25519 key pair derived with libsodium from a random
 * 32-byte seed and kept as JSON in the data folder. Only the seed is stored, as base64, together
 * with the hex and base64 forms of the public key and an optional MAC address.
 * load_or_create_device_identity reads the file, or creates and saves a new identity when the
 * file's status cannot be read.
 */
#include "app/identity.h"

#include <sodium.h>

#include <cstdlib>
#include <cstdio>

#include "app/stored_file.h"
#include "common/base64.h"
#include "common/json_util.h"
#include "common/record_reader.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace quorvel {

Result<fs::path> app_data_dir() {
  auto local = platform::local_app_data_dir();
  auto roaming = platform::roaming_app_data_dir();
  // The local folder is not used, but a system that cannot name it is not trusted either.
  if (!local || !roaming) return err("could not resolve app data dir");
  return *roaming / "quorvel" / "Quorvel" / "data";
}

// High nibble first, two digits per byte: 0xA5 becomes "a5", so 32 key bytes give 64 digits.
std::string hex_encode_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

DeviceIdentity device_identity_from_seed(std::span<const std::uint8_t, 32> seed, std::optional<std::string> mac) {
  // Aborts the process if libsodium cannot initialise, since no key can be derived without it.
  if (sodium_init() < 0) std::abort();
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  // The expanded secret key is wiped at once; the identity keeps only the seed, from which the
  // same pair can be derived again.
  sodium_memzero(sk.data(), sk.size());
  return DeviceIdentity{hex_encode_lower(pk), base64_encode(pk), base64_encode(seed), std::move(mac)};
}

DeviceIdentity create_device_identity() {
  std::array<std::uint8_t, 32> seed{};
  if (!platform::random_bytes(seed)) {
    std::fputs("random source failed\n", stderr);
    std::abort();
  }
  DeviceIdentity id = device_identity_from_seed(seed, get_mac_address());
  // Wipes this local seed buffer once the identity holds its base64 copy.
  sodium_memzero(seed.data(), seed.size());
  return id;
}

std::optional<std::string> get_mac_address() { return platform::mac_address(); }

std::string device_identity_to_json(const DeviceIdentity& identity) {
  OrderedJson j;
  j["device_id"] = identity.device_id;
  j["public_key_b64"] = identity.public_key_b64;
  j["secret_key_b64"] = identity.secret_key_b64;
  j["mac_address"] = identity.mac_address ? OrderedJson(*identity.mac_address) : OrderedJson(nullptr);
  return to_pretty_json(j);
}

Result<DeviceIdentity> device_identity_from_json(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return err(parsed.error());
  static constexpr TextField kFields[] = {
      {"device_id", false}, {"public_key_b64", false}, {"secret_key_b64", false}, {"mac_address", true}};
  auto rec = read_text_record(parsed.value(), "DeviceIdentity", kFields);
  if (!rec) return err(rec.error());
  auto& v = rec.value();
  // The three required entries are dereferenced; the fourth, mac_address, is passed on as an
  // optional.
  return DeviceIdentity{*v[0], *v[1], *v[2], v[3]};
}

Result<void> save_device_identity(const fs::path& folder, const DeviceIdentity& identity) {
  auto r = platform::write_file(folder / DEVICE_IDENTITY_FILE, device_identity_to_json(identity), true);
  if (!r) return err("write device: " + r.error());
  return {};
}

Result<DeviceIdentity> load_or_create_device_identity(const fs::path& folder) {
  fs::path path = folder / DEVICE_IDENTITY_FILE;
  std::error_code ec;
  (void)fs::status(path, ec);
  // Any error from the status query leads to a new identity, and failing to save that identity
  // fails the whole call.
  if (ec) {
    DeviceIdentity identity = create_device_identity();
    auto w = save_device_identity(folder, identity);
    if (!w) return err(w.error());
    return identity;
  }
  auto text = read_text_file(path, STORED_FILE_MAX_BYTES);
  if (!text) return err("read device: " + text.error());
  auto identity = device_identity_from_json(text.value());
  if (!identity) return err("parse device: " + identity.error());
  // An identity stored without a MAC address gets the current one filled in before it is returned.
  if (!identity.value().mac_address) {
    identity.value().mac_address = get_mac_address();
    (void)save_device_identity(folder, identity.value());  // best effort: retried next start
  }
  return identity;
}

}  // namespace quorvel
