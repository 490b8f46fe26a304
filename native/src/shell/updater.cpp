/*
 * Finds, fetches, checks and starts an update package. UpdaterBuilder checks the settings (public
 * key, current version, install mode, endpoints) and produces an Updater. check() asks each feed
 * endpoint in turn, and read_feed yields an Update only when the offered semantic version ranks
 * above the current one. download_and_install then runs download, verify and install in that
 * order. download streams the body into a fresh private temporary folder while computing its
 * BLAKE2b hash; verify checks the minisign signature against that hash or against the file's
 * bytes; install starts the installer and ends the process. PackageFile's destructor removes the
 * folder unless install has called keep().
 */
#include "shell/updater.h"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>
#include <tuple>
#include <utility>

#include "common/base64.h"
#include "common/json_util.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace quorvel::shell::updater {
namespace {

// Returned by set_endpoints when any endpoint's scheme, compared without case, is not https.
constexpr const char* HTTPS_ONLY =
    "The configured updater endpoint must use a secure protocol like `https`.";
constexpr const char* USER_AGENT = "Quorvel-Updater";

// ASCII-only character tests, so results never depend on the C locale that the <cctype> functions
// consult.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Empty pieces are kept: "1..2" gives "1", "", "2", and an empty text gives one empty piece.
// Callers then reject these as numbers or identifiers.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// False for the empty view, so an empty piece from split never counts as numeric.
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // "0" alone passes, but "01" is refused, as semantic versions require.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Checks for overflow before multiplying: v * 10 + d fits only while v <= (UINT64_MAX - d) /
    // 10. "18446744073709551615" is accepted; one more in the last digit is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The semantic version identifier alphabet: ASCII letters, digits and hyphen, with at least one
// character.
bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_digit(c) || is_alpha(c) || c == '-'; });
}

// Prints the 8 ID bytes from last to first, giving 16 upper-case hex digits. Bytes 01 00 00 00 00
// 00 00 00 print as "0000000000000001".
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
  // Drops one final newline first, so "a\nb\n" gives two lines rather than a third empty one.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  auto lines = split(text, '\n');
  for (auto& l : lines) {
    // Also accepts CRLF line ends.
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  }
  return lines;
}

std::optional<std::vector<std::uint8_t>> decode_b64(std::string_view text) { return base64_decode(text); }

// A view over the vector's bytes; it is valid only while that vector lives and is unchanged.
std::string_view as_chars(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Builds the "os-arch" key looked up in the feed's `platforms` map, such as "linux-x86_64" or
// "windows-aarch64".
std::string default_target() {
#if defined(_WIN32)
  std::string os = "windows";
#elif defined(__APPLE__)
  std::string os = "darwin";
#else
  std::string os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  return os + "-x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return os + "-aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return os + "-i686";
#else
  return os + "-unknown";
#endif
}

// --- HTTPS -------------------------------------------------------------------------

// Takes each piece of an answer as it arrives; false ends the transfer.
using BodySink = std::function<bool(std::string_view)>;

struct HttpRequest {
  std::string url;
  // Null sends no Accept header.
  const char* accept = nullptr;
  const char* protocols = "https";  // also applied to every redirect
  std::string ca_file;
  // Null or an empty function means no progress reports.
  const ProgressFn* progress = nullptr;
  // Hard cap on body bytes. With 0, any non-empty body fails as too large.
  std::size_t max_bytes = 0;
  // libcurl treats 0 as no overall time limit.
  std::chrono::seconds time_limit{0};
  const BodySink* sink = nullptr;  // none: the body is collected in the response
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Per-request state that libcurl hands to on_body through CURLOPT_WRITEDATA.
struct Transfer {
  CURL* curl;
  std::string* body;
  const HttpRequest* req;
  std::size_t received = 0;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // Written as a subtraction from max_bytes so it cannot overflow: received never exceeds
  // max_bytes, so this is the room left. With a cap of 10 and 8 received, a 3-byte piece is
  // refused.
  if (n > t->req->max_bytes - t->received) {
    t->too_large = true;
    return 0;  // ends the transfer
  }
  t->received += n;
  if (t->req->sink == nullptr) {
    // Only the amount is checked against the cap, so the collected body never grows past
    // max_bytes.
    t->body->append(data, n);
  } else if (!(*t->req->sink)(std::string_view(data, n))) {
    return 0;
  }
  // Reports each piece's own size, not a running total. The total is the announced Content-Length,
  // or nullopt when libcurl reports -1 because none was given.
  if (t->req->progress != nullptr && *t->req->progress) {
    curl_off_t length = -1;
    std::optional<std::uint64_t> total;
    if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      total = static_cast<std::uint64_t>(length);
    }
    (*t->req->progress)(n, total);
  }
  // Returning any count other than n makes libcurl end the transfer with a write error, which is
  // why the returns of 0 above stop it.
  return n;
}

Result<HttpResponse> http_get(const HttpRequest& req) {
  static std::once_flag once;
  // Global libcurl setup is not thread-safe, and requests come from task threads, so call_once
  // runs it exactly once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  CURL* curl = curl_easy_init();
  if (curl == nullptr) return err("could not start an HTTP request");
  HttpResponse resp;
  Transfer transfer{curl, &resp.body, &req};
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  if (req.accept != nullptr) headers = curl_slist_append(headers, (std::string("Accept: ") + req.accept).c_str());

  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  // Restricts both the first URL and every redirect. A redirect from an https feed to plain http
  // is refused.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, req.protocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, req.protocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, USER_AGENT);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // runs on worker threads
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled transfer ends instead of holding the task forever.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Less than 1 byte per second for 60 seconds ends the transfer.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  // One that trickles ends too.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(req.time_limit.count()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // An empty ca_file leaves libcurl's default CA bundle in place.
  if (!req.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, req.ca_file.c_str());

  CURLcode rc = curl_easy_perform(curl);
  // The status is read even after a failed transfer and stays 0 when no response arrived. A 4xx or
  // 5xx answer is not an error here; callers test is_success.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &resp.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Checked before rc, because the cap's abort would otherwise surface as a generic write error.
  if (transfer.too_large) return err("the answer is larger than " + std::to_string(req.max_bytes) + " bytes");
  // Prefers libcurl's detailed error buffer and falls back to the code's generic text.
  if (rc != CURLE_OK) return err(error_text[0] != '\0' ? error_text : curl_easy_strerror(rc));
  return resp;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// --- the feed ----------------------------------------------------------------------------

Result<std::string> feed_text(const Json& obj, const char* key, bool required) {
  // A missing key and a JSON null are treated alike. A required field gives an error; an optional
  // one gives an empty string. Any other non-string value is an error that names its type.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) {
    if (required) return err(std::string("invalid update feed: missing `") + key + "`");
    return std::string();
  }
  if (!it->is_string()) {
    return err(std::string("invalid update feed: `") + key + "` must be a string, not " + describe_json_value(*it));
  }
  return it->get<std::string>();
}

// An empty result marks an unknown mode, which build() rejects. Every known mode passes --restart.
std::vector<std::string> installer_args(const std::string& mode) {
  if (mode == "passive") return {"--passive", "--restart"};
  if (mode == "quiet") return {"--quiet", "--restart"};
  if (mode == "basicUi") return {"--restart"};
  return {};
}

std::string scheme_of(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), to_lower);
  return scheme;
}

}  // namespace

// --- semantic versions ----------------------------------------------------------------------

Result<SemVer> parse_semver(std::string_view text) {
  // Shared error builder that quotes the whole input text.
  auto bad = [&](const char* why) { return err("invalid version `" + std::string(text) + "`: " + why); };
  std::string_view rest = text;
  // Build metadata after the first '+' is cut off first, so a '-' inside it is never taken as a
  // pre-release. It is validated, may have leading zeros, and is dropped, so it takes no part in
  // ordering.
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto id : split(rest.substr(plus + 1), '.')) {
      if (!is_identifier(id)) return bad("bad build metadata");
    }
    rest = rest.substr(0, plus);
  }
  SemVer v;
  // The first '-' of what remains starts the pre-release; later hyphens belong to identifiers.
  // "1.2.3-rc.1+b.5" gives pre = ["rc", "1"] and core "1.2.3".
  if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      if (!is_identifier(id)) return bad("bad pre-release identifier");
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return bad("pre-release number with a leading zero");
      v.pre.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return bad("expected MAJOR.MINOR.PATCH");
  std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = parse_number(core[static_cast<std::size_t>(i)]);
    if (!n) return bad("version numbers are decimal without leading zeros");
    *fields[i] = *n;
  }
  return v;
}

std::strong_ordering SemVer::operator<=>(const SemVer& o) const {
  // Major, minor and patch are compared left to right, as numbers.
  if (auto c = std::tie(major, minor, patch) <=> std::tie(o.major, o.minor, o.patch); c != 0) return c;
  // A release ranks above its pre-releases.
  if (pre.empty() || o.pre.empty()) return pre.empty() <=> o.pre.empty();
  // Shared identifiers are compared pairwise. The first difference decides.
  for (std::size_t i = 0; i < std::min(pre.size(), o.pre.size()); ++i) {
    const std::string& a = pre[i];
    const std::string& b = o.pre[i];
    bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
      // Numeric identifiers are compared by length first and then by text, so any length works
      // without overflow: "10" beats "9" because it is longer.
      if (auto c = a.size() <=> b.size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = a <=> b; c != 0) return c;
    } else if (an != bn) {
      // A numeric identifier ranks below an alphanumeric one: "1.0.0-1" < "1.0.0-a".
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a <=> b; c != 0) {
      return c;
    }
  }
  // When all shared identifiers are equal, more identifiers rank higher: "1.0.0-alpha" <
  // "1.0.0-alpha.1".
  return pre.size() <=> o.pre.size();
}

// --- minisign ------------------------------------------------------------------------------------

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  // text_lines always yields at least one line, so back() is always valid. One line (key only) or
  // two (comment, then key) are accepted.
  auto lines = text_lines(text);
  std::string_view b64 = lines.back();
  if (lines.size() > 2 || (lines.size() == 2 && lines[0].rfind("untrusted comment:", 0) != 0)) {
    return err("invalid public key: expected a comment line and a key line");
  }
  auto raw = decode_b64(b64);
  // 42 bytes: 2 of algorithm, 8 of key ID, 32 of Ed25519 public key.
  if (!raw || raw->size() != 42) return err("invalid public key: the key line is not 42 bytes of base64");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return err("invalid public key: unsupported algorithm");
  MinisignPublicKey key;
  std::memcpy(key.key_id, raw->data() + 2, 8);
  std::memcpy(key.key, raw->data() + 10, 32);
  return key;
}

Result<void> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file,
                             const SignedMessage& message) {
  // A signature file is exactly four lines: untrusted comment, signature, trusted comment and
  // global signature.
  auto lines = text_lines(signature_file);
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  if (lines.size() != 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(trusted_prefix, 0) != 0) {
    return err("invalid signature: not a minisign signature file");
  }
  auto sig = decode_b64(lines[1]);
  auto global = decode_b64(lines[3]);
  // The signature line is 2 bytes of algorithm, 8 of key ID and 64 of Ed25519 signature, 74 in
  // all. The global signature is a bare 64-byte signature.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    return err("invalid signature: bad base64 or length");
  }
  bool prehashed;
  // "Ed" signs the message bytes themselves; "ED" signs their BLAKE2b-512 hash.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    prehashed = false;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    prehashed = true;
  } else {
    return err("invalid signature: unsupported algorithm");
  }
  // The key IDs must match before any cryptographic check, so a wrong key gets an error naming
  // both IDs.
  if (std::memcmp(sig->data() + 2, key.key_id, 8) != 0) {
    return err("the signature was made with key " + hex_key_id(sig->data() + 2) + ", not with the update key " +
               hex_key_id(key.key_id));
  }
  const std::uint8_t* signature = sig->data() + 10;
  int rc;
  if (prehashed) {
    // For the hashed form only the precomputed hash is needed; whole() is never called.
    rc = crypto_sign_verify_detached(signature, message.hash.data(), message.hash.size(), key.key);
  } else {
    // Only the legacy form asks for the full message, which may fail, for example when a file
    // cannot be read.
    auto whole = message.whole();
    if (!whole) return err(whole.error());
    rc = crypto_sign_verify_detached(signature, reinterpret_cast<const std::uint8_t*>(whole.value().data()),
                                     whole.value().size(), key.key);
  }
  // The comment is checked only after the message signature holds.
  if (rc != 0) return err("signature verification failed");

  // The global signature covers the 64 signature bytes followed by the trusted comment text. This
  // ties the comment to this exact signature.
  std::string_view trusted = lines[2].substr(trusted_prefix.size());
  std::vector<std::uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key) != 0) {
    return err("trusted comment signature verification failed");
  }
  return {};
}

// Hashes the in-memory message with BLAKE2b at its largest output (64 bytes). The whole() lambda
// copies the view, so `message` must stay valid for the duration of this call.
Result<void> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file, std::string_view message) {
  SignedMessage signed_message;
  static_assert(std::tuple_size_v<Blake2b512> == crypto_generichash_BYTES_MAX);
  crypto_generichash(signed_message.hash.data(), signed_message.hash.size(),
                     reinterpret_cast<const std::uint8_t*>(message.data()), message.size(), nullptr, 0);
  signed_message.whole = [message]() -> Result<std::string> { return std::string(message); };
  return verify_minisign(key, signature_file, signed_message);
}

// --- the feed --------------------------------------------------------------------------------------

Result<std::optional<Update>> read_feed(std::string_view body, const SemVer& current, const std::string& target) {
  // Strict JSON parsing. A body that is not a JSON object is refused with its type named.
  auto parsed = parse_json_strict(body);
  if (!parsed) return err("invalid update feed: " + parsed.error());
  const Json& feed = parsed.value();
  if (!feed.is_object()) return err("invalid update feed: expected a map, not " + describe_json_value(feed));

  Update u;
  auto version = feed_text(feed, "version", true);
  if (!version) return err(version.error());
  u.version = version.value();
  auto offered = parse_semver(u.version);
  if (!offered) return err("invalid update feed: " + offered.error());
  // An offered version equal to or below the current one is not an error: an empty optional is
  // returned, and the rest of the feed goes unchecked. A current "1.0.0-rc.1" with an offered
  // "1.0.0" is an update.
  if (offered.value() <= current) return std::optional<Update>();

  auto notes = feed_text(feed, "notes", false);
  if (!notes) return err(notes.error());
  u.notes = notes.value();
  auto date = feed_text(feed, "pub_date", false);
  if (!date) return err(date.error());
  u.pub_date = date.value();

  auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object()) return err("invalid update feed: missing `platforms` map");
  // Only the entry for this build's target is read, for example platforms["linux-x86_64"]; other
  // platforms' entries are never validated.
  auto entry = platforms->find(target);
  if (entry == platforms->end() || !entry->is_object()) {
    return err("the update feed has no package for platform " + target);
  }
  auto url = feed_text(*entry, "url", true);
  if (!url) return err(url.error());
  // The feed's signature string is base64 of a whole minisign signature file; verify() decodes it.
  auto signature = feed_text(*entry, "signature", true);
  if (!signature) return err(signature.error());
  u.url = url.value();
  u.signature = signature.value();
  return std::optional<Update>(std::move(u));
}

// --- settings -----------------------------------------------------------------------------------------

UpdaterSettings manifest_settings() {
  UpdaterSettings s;
  s.pubkey = MANIFEST_PUBKEY;
  s.endpoints = {MANIFEST_ENDPOINT};
  return s;
}

UpdaterEnv default_env() {
  UpdaterEnv env;
  // std::_Exit skips atexit handlers and static destructors, and does not flush C streams itself,
  // hence the fflush first.
  env.exit = [](int code) {
    // Other threads keep running: end at once rather than run static destructors under them.
    std::fflush(nullptr);
    std::_Exit(code);
  };
  env.target = default_target();
  return env;
}

// --- builder --------------------------------------------------------------------------------------------

UpdaterBuilder::UpdaterBuilder(UpdaterSettings settings, UpdaterEnv env)
    : settings_(std::move(settings)), env_(std::move(env)) {}

// All or nothing: one non-https endpoint leaves the previous list untouched.
Result<void> UpdaterBuilder::set_endpoints(std::vector<std::string> endpoints) {
  for (const auto& e : endpoints) {
    if (scheme_of(e) != "https") return err(HTTPS_ONLY);
  }
  settings_.endpoints = std::move(endpoints);
  return {};
}

Result<Updater> UpdaterBuilder::build() const {
  // sodium_init returns 1 when libsodium is already set up, which counts as success; only a
  // negative value fails.
  if (sodium_init() < 0) return err("could not start libsodium");
  Updater u;
  // The pubkey setting is base64 of a whole minisign public key file, whose key line is itself
  // base64, hence two decodes.
  auto file = decode_b64(settings_.pubkey);
  if (!file) return err("invalid public key: the setting is not base64");
  auto key = parse_minisign_public_key(as_chars(*file));
  if (!key) return err(key.error());
  u.key_ = key.value();
  auto current = parse_semver(settings_.current_version);
  if (!current) return err(current.error());
  u.current_ = current.value();
  u.installer_args_ = installer_args(settings_.install_mode);
  if (u.installer_args_.empty()) return err("unknown install mode `" + settings_.install_mode + "`");
  if (settings_.endpoints.empty()) return err("no updater endpoints are configured");
  u.endpoints_ = settings_.endpoints;
  u.env_ = env_;
  // Required because install() ends the process through it.
  if (!u.env_.exit) return err("no exit function");
  return u;
}

// --- updater --------------------------------------------------------------------------------------------

Result<std::optional<Update>> Updater::check() const {
  std::string last_error;
  // Endpoints are tried in order until one answers with a feed that parses. Only the last
  // failure's reason is reported.
  for (const auto& endpoint : endpoints_) {
    auto resp = http_get(
        {endpoint, "application/json", "https", env_.ca_file, nullptr, env_.feed_max_bytes, env_.feed_time_limit});
    if (!resp) {
      last_error = "Update feed request failed: " + resp.error();
      continue;
    }
    if (!is_success(resp.value().status)) {
      last_error = "Update feed request failed with status: " + std::to_string(resp.value().status);
      continue;
    }
    auto update = read_feed(resp.value().body, current_, env_.target);
    // Returns on the first valid feed, even when it offers no update; later endpoints are not
    // asked.
    if (update) return update;
    last_error = update.error();
  }
  return err(last_error);
}

// Taking the folder with std::exchange leaves `other` with an empty dir_, so only the new object
// removes the folder.
PackageFile::PackageFile(PackageFile&& other) noexcept
    : dir_(std::exchange(other.dir_, {})), path_(other.path_), size_(other.size_), hash_(other.hash_) {}

// Removes the folder and everything in it. Errors go into `ec` and are ignored.
PackageFile::~PackageFile() {
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

Result<PackageFile> Updater::download(const Update& update, const ProgressFn& progress,
                                      const FinishedFn& finished) const {
  // 16 random bytes become 32 lowercase hex digits, so the folder name cannot be predicted.
  std::array<std::uint8_t, 16> rnd;
  if (!platform::random_bytes(rnd)) return err("could not name a folder for the installer");
  std::string name = "quorvel-update-";
  for (auto b : rnd) {
    name += "0123456789abcdef"[b >> 4];
    name += "0123456789abcdef"[b & 15];
  }
  // env_.temp_dir, when set, replaces the platform's temporary folder.
  fs::path dir = (env_.temp_dir.empty() ? platform::temp_dir() : env_.temp_dir) / name;
  std::error_code ec;
  // A fresh folder only: one that already exists may belong to someone else.
  if (!fs::create_directory(dir, ec)) {
    // create_directory returns false without setting `ec` when the path already exists, hence the
    // second message.
    return err("could not make a folder for the installer: " + (ec ? ec.message() : "it already exists"));
  }
  PackageFile package;
  package.dir_ = dir;  // from here on the folder goes with `package` on any failure
  package.path_ = dir / "quorvel-installer";
  // Replaces all permissions with owner read, write and execute only.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return err("could not make the installer's folder private: " + ec.message());
  // Nobody else could add anything while the folder was being made private.
  if (bool empty = fs::is_empty(dir, ec); ec || !empty) {
    return err("could not make the installer's folder private: " + (ec ? ec.message() : "it is not empty"));
  }

  std::ofstream out;
  // Called before open(), as pubsetbuf(nullptr, 0) on a file buffer requires, so writes are
  // unbuffered and a failing write shows up inside the sink.
  out.rdbuf()->pubsetbuf(nullptr, 0);  // each piece reaches the file as it arrives
  out.open(package.path_, std::ios::binary | std::ios::trunc);
  // Reads errno when the message is built, so it describes the latest failed call.
  auto write_error = [] { return "could not write the installer: " + std::generic_category().message(errno); };
  if (!out) return err(write_error());
  crypto_generichash_state hashing;
  // The hash length is package.hash_'s size, the same length the hashed form of the signature
  // expects.
  crypto_generichash_init(&hashing, nullptr, 0, package.hash_.size());
  std::string failed_write;
  // Each piece is written, then hashed, then counted. size_ later bounds how much verify() reads
  // back, so it matches the bytes the hash covers.
  BodySink sink = [&](std::string_view piece) {
    if (!out.write(piece.data(), static_cast<std::streamsize>(piece.size()))) {
      failed_write = write_error();
      return false;
    }
    crypto_generichash_update(&hashing, reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
    package.size_ += piece.size();
    return true;
  };
  // The signature, not the transport, vouches for the package.
  auto resp = http_get({update.url, "application/octet-stream", "http,https", env_.ca_file, &progress,
                        env_.package_max_bytes, env_.package_time_limit, &sink});
  // Checked before the transfer result: a failed write stops the transfer with a libcurl write
  // error that would hide the real cause.
  if (!failed_write.empty()) return err(failed_write);
  if (!resp) return err("Download request failed: " + resp.error());
  // A non-2xx answer fails even though its body was written. The folder then goes when `package`
  // is destroyed.
  if (!is_success(resp.value().status)) {
    return err("Download request failed with status: " + std::to_string(resp.value().status));
  }
  // Closing can still fail on a late write or close error, so the stream is checked again
  // afterwards.
  out.close();
  if (!out) return err(write_error());
  crypto_generichash_final(&hashing, package.hash_.data(), package.hash_.size());
  // Called once the file is complete and hashed, before any signature check.
  if (finished) finished();
  return Result<PackageFile>(std::move(package));
}

Result<void> Updater::verify(const Update& update, const PackageFile& package) const {
  // The feed's signature field holds base64 of the whole signature file.
  auto sig_file = decode_b64(update.signature);
  if (!sig_file) return err("invalid signature: the feed's signature is not base64");
  SignedMessage message;
  message.hash = package.hash();
  // A legacy signature covers the bytes themselves: read back, no more than were
  // written (which the package limit bounds).
  message.whole = [&]() -> Result<std::string> {
    // Reads back at most size() bytes, the count the sink wrote.
    auto bytes = platform::read_regular_file(package.path(), static_cast<std::size_t>(package.size()));
    if (!bytes) return err("could not read the downloaded package: " + bytes.error());
    return bytes;
  };
  return verify_minisign(key_, as_chars(*sig_file), message);
}

Result<void> Updater::install(PackageFile& package) const {
  std::error_code ec;
  // Replaces the permissions with owner read, write and execute, so the downloaded file can be
  // run.
  fs::permissions(package.path(), fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return err("could not mark the installer executable: " + ec.message());
  if (auto s = platform::spawn_detached(package.path().string(), installer_args_); !s) {
    return err("could not start the installer: " + s.error());
  }
  package.keep();  // the installer runs from it
  // In the default environment this never returns. The return below is reached only when env_.exit
  // does return.
  env_.exit(0);
  return {};
}

Result<void> Updater::download_and_install(const Update& update, const ProgressFn& progress,
                                           const FinishedFn& finished) const {
  auto package = download(update, progress, finished);
  // A failed download has already removed its folder through the PackageFile destructor.
  if (!package) return err(package.error());
  // Nothing runs before the file it would run from is verified; a failure removes it.
  if (auto v = verify(update, package.value()); !v) return v;
  // Reached only with a verified package. install() keeps the folder because the installer runs
  // from it.
  return install(package.value());
}

}  // namespace quorvel::shell::updater
