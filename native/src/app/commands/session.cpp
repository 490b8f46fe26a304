/*
 * Serves the page's session, URL and device commands from AppState's guarded cells, and signs
 * challenges with the device's stored seed. Session changes build or edit a SessionInfo in
 * state.session and answer it through session_info_json; only regenerate_session also writes it to
 * the data folder. Signing decodes the base64 seed, derives an Ed25519 key pair with libsodium,
 * signs the message and wipes the seed and secret key from memory.
 */
#include "app/commands/session.h"

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <string_view>

#include "common/base64.h"

namespace quorvel::commands {
namespace {

// Why standard padded base64 was refused, naming the first offending symbol.
std::string describe_base64_error(std::string_view text) {
  // Standard base64 alphabet only; '-' and '_' from the URL-safe form are counted as bad symbols.
  auto in_alphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  // Only the text before the first '=' is checked for bad symbols. Example: "ab!d" reports symbol
  // 33 at offset 2.
  std::size_t data_end = text.find('=');
  if (data_end == std::string_view::npos) data_end = text.size();
  for (std::size_t i = 0; i < data_end; ++i) {
    if (!in_alphabet(text[i])) {
      return "Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) + ", offset " + std::to_string(i) +
             ".";
    }
  }
  // With every data symbol valid, the length is blamed next, then the padding.
  if (text.size() % 4 != 0) return "Invalid input length.";
  // At most two '=' are allowed, and nothing but '=' may follow the first one.
  if (text.size() - data_end > 2 || text.find_first_not_of('=', data_end) != std::string_view::npos) {
    return "Invalid padding.";
  }
  // When symbols, length and padding all pass, the refusal is put down to non-zero leftover bits.
  return "Invalid last symbol (bits after the end of the data must be zero).";
}

}  // namespace

OrderedJson session_info_json(const SessionInfo& session) {
  OrderedJson j = OrderedJson::object();
  j["id"] = session.id;
  j["password"] = session.password;
  j["signaling_url"] = session.signaling_url;
  return j;
}

Result<OrderedJson> get_session_info(AppState& state) { return session_info_json(state.session.get()); }

Result<OrderedJson> regenerate_session(AppState& state) {
  // The new session keeps the current signaling URL.
  std::string url = state.session.get().signaling_url;
  SessionInfo fresh = new_session(url);
  // Memory is updated first. A missing data folder or a failed save is ignored, so the answer
  // still shows the new session.
  state.session.set(fresh);
  // Only the data folder: the working-directory fallback that start-up reads
  // is never written from here.
  if (auto dir = app_data_dir()) (void)save_session(fresh, dir.value() / SESSION_FILE);
  return session_info_json(fresh);
}

Result<OrderedJson> set_signaling_url(const std::string& url, AppState& state) {
  SessionInfo copy;
  {
    // The cell is changed and copied under one lock, so the answer matches what was stored;
    // nothing is written to disk.
    auto s = state.session.lock();
    s->signaling_url = url;
    copy = *s;
  }
  return session_info_json(copy);
}

Result<OrderedJson> set_api_url(const std::string& url, AppState& state) {
  state.api_url.set(url);
  return OrderedJson(url);
}

Result<OrderedJson> get_api_url(AppState& state) { return OrderedJson(state.api_url.get()); }

Result<OrderedJson> get_device_info(AppState& state) {
  OrderedJson j = OrderedJson::object();
  auto id = state.identity.lock();
  j["device_id"] = id->device_id;
  j["public_key_b64"] = id->public_key_b64;
  // A missing MAC address becomes JSON null.
  j["mac_address"] = id->mac_address ? OrderedJson(*id->mac_address) : OrderedJson(nullptr);
  return j;
}

Result<std::string> sign_with_secret_b64(const std::string& secret_b64, const std::string& message) {
  auto seed = base64_decode(secret_b64);
  if (!seed) return err("decode secret: " + describe_base64_error(secret_b64));
  // The decoded seed is wiped even when it is refused for its length.
  if (seed->size() != crypto_sign_SEEDBYTES) {
    sodium_memzero(seed->data(), seed->size());
    return err("secret key must be 32 bytes");
  }
  // libsodium must be initialised before any key is derived; if initialisation fails, the process
  // aborts.
  if (sodium_init() < 0) std::abort();
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed->data());
  // The seed is wiped as soon as the key pair exists; the secret key is wiped once the signature
  // is made.
  sodium_memzero(seed->data(), seed->size());
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       sk.data());
  sodium_memzero(sk.data(), sk.size());
  return base64url_encode_nopad(sig);
}

Result<OrderedJson> sign_device_challenge(const std::string& challenge, AppState& state) {
  // The identity lock stays held while signing, so the secret cannot change partway through.
  auto id = state.identity.lock();
  auto sig = sign_with_secret_b64(id->secret_key_b64, challenge);
  if (!sig) return Error{sig.error()};
  return OrderedJson(sig.value());
}

}  // namespace quorvel::commands
