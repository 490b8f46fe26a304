// minisign's key and signature files, checked with libsodium's Ed25519 and BLAKE2b.
#include "update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "common/base64.h"
#include "common/text.h"

namespace quorvel::update {
namespace {

// The eight ID bytes are printed last to first, two uppercase hex digits each, giving 16
// characters: bytes 01 00 00 00 00 00 00 AB print as AB00000000000001.
std::string hex_key_id(const std::uint8_t id[8]) {
  // minisign prints the little-endian key ID as one 64-bit number
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (int i = 7; i >= 0; --i) {
    out += digits[id[i] >> 4];
    out += digits[id[i] & 15];
  }
  return out;
}

// The lines of a small text file, without their line ends; a last line end is optional.
std::vector<std::string_view> text_lines(std::string_view text) {
  // Dropping one final line end keeps a file that ends with one from yielding an empty last line.
  // A carriage return before each line end is removed too, so CRLF files read the same.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  auto lines = split(text, '\n');
  for (auto& l : lines) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  }
  return lines;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  auto lines = text_lines(text);
  // The key is the last line, whether the text is the base64 line alone or a comment line followed
  // by it.
  std::string_view b64 = lines.back();
  // rfind(prefix, 0) == 0 is a starts-with test.
  if (lines.size() > 2 || (lines.size() == 2 && lines[0].rfind("untrusted comment:", 0) != 0)) {
    return err("invalid public key: expected a comment line and a key line");
  }
  auto raw = base64_decode(b64);
  // The 42 bytes are a 2-byte algorithm, the 8-byte key ID at offset 2 and the 32-byte Ed25519 key
  // at offset 10.
  if (!raw || raw->size() != 42) return err("invalid public key: the key line is not 42 bytes of base64");
  // A key must carry "Ed", whichever algorithm its signatures use.
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return err("invalid public key: unsupported algorithm");
  MinisignPublicKey key;
  std::memcpy(key.key_id, raw->data() + 2, 8);
  std::memcpy(key.key, raw->data() + 10, 32);
  return key;
}

Result<void> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file,
                             const SignedMessage& message) {
  auto lines = text_lines(signature_file);
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  // There must be exactly four lines: the untrusted comment, the signature, the trusted comment,
  // and the global signature over the trusted comment.
  if (lines.size() != 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(trusted_prefix, 0) != 0) {
    return err("invalid signature: not a minisign signature file");
  }
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // The 74 bytes are the 2-byte algorithm, the 8-byte key ID and the 64-byte Ed25519 signature;
  // the global signature is a bare 64-byte signature.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    return err("invalid signature: bad base64 or length");
  }
  bool prehashed;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    prehashed = false;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    prehashed = true;
  } else {
    return err("invalid signature: unsupported algorithm");
  }
  // The key ID is compared before any cryptography, so a signature made with another key gets an
  // error naming both IDs.
  if (std::memcmp(sig->data() + 2, key.key_id, 8) != 0) {
    return err("the signature was made with key " + hex_key_id(sig->data() + 2) + ", not with the update key " +
               hex_key_id(key.key_id));
  }
  const std::uint8_t* signature = sig->data() + 10;
  int rc;
  if (prehashed) {
    rc = crypto_sign_verify_detached(signature, message.hash.data(), message.hash.size(), key.key);
  } else {
    // The whole message is asked for only here, so a caller that hashed a large file while writing
    // it reads the file back only for legacy signatures.
    auto whole = message.whole();
    if (!whole) return err(whole.error());
    rc = crypto_sign_verify_detached(signature, reinterpret_cast<const std::uint8_t*>(whole.value().data()),
                                     whole.value().size(), key.key);
  }
  if (rc != 0) return err("signature verification failed");

  // The global signature covers the 64 signature bytes followed by the trusted comment text after
  // its prefix, which ties the comment to this signature.
  std::string_view trusted = lines[2].substr(trusted_prefix.size());
  std::vector<std::uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key) != 0) {
    return err("trusted comment signature verification failed");
  }
  return {};
}

Result<void> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file, std::string_view message) {
  SignedMessage signed_message;
  // The hash array must match libsodium's largest BLAKE2b output, 64 bytes, the length the
  // prehashed algorithm uses.
  static_assert(std::tuple_size_v<Blake2b512> == crypto_generichash_BYTES_MAX);
  // This is unkeyed BLAKE2b at full length, which is what the prehashed "ED" algorithm signs.
  crypto_generichash(signed_message.hash.data(), signed_message.hash.size(),
                     reinterpret_cast<const std::uint8_t*>(message.data()), message.size(), nullptr, 0);
  // The view is captured, not copied. It stays valid because verification finishes before this
  // function returns.
  signed_message.whole = [message]() -> Result<std::string> { return std::string(message); };
  return verify_minisign(key, signature_file, signed_message);
}

}  // namespace quorvel::update
