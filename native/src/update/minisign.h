// minisign signatures: the public-key file and the check of a .minisig file
// against a message, over libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvel::update {

struct MinisignPublicKey {
  std::uint8_t key_id[8];
  std::uint8_t key[32];
};

// The public-key file's text (comment line, base64 line), or the base64 line alone.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
using Blake2b512 = std::array<std::uint8_t, 64>;

// What a signature is checked against: the message's BLAKE2b-512 hash for the
// prehashed algorithm "ED", the whole message for the legacy "Ed" (asked for
// only then).
struct SignedMessage {
  Blake2b512 hash{};
  std::function<Result<std::string>()> whole;
};

// Checks a .minisig file's text against the message, Ed25519 over the message or
// (algorithm "ED") over its BLAKE2b-512 hash, and the trusted comment's signature.
Result<void> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file,
                             const SignedMessage& message);
Result<void> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file, std::string_view message);

}  // namespace quorvel::update
