// The update flow: settings, the feed, and the package from download to start.
#include "update/updater.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <utility>

#include "common/base64.h"
#include "common/json_util.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace quorvel::update {
namespace {

constexpr const char* HTTPS_ONLY =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Lowercasing only ASCII avoids std::tolower's dependence on the locale and its undefined
// behaviour on negative char values.
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view as_chars(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Joins the operating system and the architecture with a hyphen, such as linux-x86_64; read_feed
// looks this key up in the feed's platforms map.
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

// An absent or null key gives an empty string, or an error when the key is required; any present
// value that is not a string is an error.
Result<std::string> feed_text(const Json& obj, const char* key, bool required) {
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

// Every known mode maps to at least one argument, so an empty list marks an unknown mode, and
// build rejects it.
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

// --- the feed --------------------------------------------------------------------------------------

Result<std::optional<Update>> read_feed(std::string_view body, const SemVer& current, const std::string& target) {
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
  // A version equal to or older than the running one is no update rather than an error. It returns
  // before the package fields are read, so such a feed need not list this platform.
  if (offered.value() <= current) return std::optional<Update>();

  auto notes = feed_text(feed, "notes", false);
  if (!notes) return err(notes.error());
  u.notes = notes.value();
  auto date = feed_text(feed, "pub_date", false);
  if (!date) return err(date.error());
  u.pub_date = date.value();

  auto platforms = feed.find("platforms");
  // A missing or non-map platforms field, or no map entry for this target, fails the whole feed
  // even when the offered version is newer.
  if (platforms == feed.end() || !platforms->is_object()) return err("invalid update feed: missing `platforms` map");
  auto entry = platforms->find(target);
  if (entry == platforms->end() || !entry->is_object()) {
    return err("the update feed has no package for platform " + target);
  }
  auto url = feed_text(*entry, "url", true);
  if (!url) return err(url.error());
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

// All endpoints are checked before any is stored, so a single non-https entry leaves the earlier
// list unchanged.
Result<void> UpdaterBuilder::set_endpoints(std::vector<std::string> endpoints) {
  for (const auto& e : endpoints) {
    if (scheme_of(e) != "https") return err(HTTPS_ONLY);
  }
  settings_.endpoints = std::move(endpoints);
  return {};
}

// sodium_init returns a negative value only on failure, and calling it again does no harm. The
// pubkey setting is base64 of the whole minisign key file, so it is decoded before being parsed.
Result<Updater> UpdaterBuilder::build() const {
  if (sodium_init() < 0) return err("could not start libsodium");
  Updater u;
  auto file = base64_decode(settings_.pubkey);
  if (!file) return err("invalid public key: the setting is not base64");
  auto key = parse_minisign_public_key(as_chars(*file));
  if (!key) return err(key.error());
  u.key_ = key.value();
  // The running version comes from the settings; if it is not a valid SemVer, the build fails.
  auto current = parse_semver(settings_.current_version);
  if (!current) return err(current.error());
  u.current_ = current.value();
  u.installer_args_ = installer_args(settings_.install_mode);
  if (u.installer_args_.empty()) return err("unknown install mode `" + settings_.install_mode + "`");
  // check depends on this: with at least one endpoint, it always returns either a result or a
  // recorded error.
  if (settings_.endpoints.empty()) return err("no updater endpoints are configured");
  u.endpoints_ = settings_.endpoints;
  u.env_ = env_;
  if (!u.env_.exit) return err("no exit function");
  return u;
}

// --- updater --------------------------------------------------------------------------------------------

Result<std::optional<Update>> Updater::check() const {
  // Endpoints are tried in order, and the first that yields a readable feed wins, whether or not
  // it offers an update. Each failure overwrites last_error, so only the last one is reported.
  // Feeds are fetched over https only, without progress reports.
  std::string last_error;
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
    if (update) return update;
    last_error = update.error();
  }
  return err(last_error);
}

// Exchanging dir_ with an empty path leaves the moved-from object without a folder, so only the
// new owner removes it.
PackageFile::PackageFile(PackageFile&& other) noexcept
    : dir_(std::exchange(other.dir_, {})), path_(other.path_), size_(other.size_), hash_(other.hash_) {}

// An empty dir_ means this object owns no folder. Removal errors are ignored because a destructor
// has no way to report them.
PackageFile::~PackageFile() {
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

Result<PackageFile> Updater::download(const Update& update, const ProgressFn& progress,
                                      const FinishedFn& finished) const {
  // The 16 random bytes become 32 lowercase hex digits, so the folder name cannot be predicted.
  std::array<std::uint8_t, 16> rnd;
  if (!platform::random_bytes(rnd)) return err("could not name a folder for the installer");
  std::string name = "quorvel-update-";
  for (auto b : rnd) {
    name += "0123456789abcdef"[b >> 4];
    name += "0123456789abcdef"[b & 15];
  }
  fs::path dir = (env_.temp_dir.empty() ? platform::temp_dir() : env_.temp_dir) / name;
  std::error_code ec;
  // A fresh folder only: one that already exists may belong to someone else.
  if (!fs::create_directory(dir, ec)) {
    return err("could not make a folder for the installer: " + (ec ? ec.message() : "it already exists"));
  }
  PackageFile package;
  package.dir_ = dir;  // from here on the folder goes with `package` on any failure
  package.path_ = dir / "quorvel-installer";
  // Replacing the permissions with owner_all alone leaves the folder usable by its owner only.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return err("could not make the installer's folder private: " + ec.message());
  // Nobody else could add anything while the folder was being made private.
  if (bool empty = fs::is_empty(dir, ec); ec || !empty) {
    return err("could not make the installer's folder private: " + (ec ? ec.message() : "it is not empty"));
  }

  std::ofstream out;
  out.rdbuf()->pubsetbuf(nullptr, 0);  // each piece reaches the file as it arrives
  out.open(package.path_, std::ios::binary | std::ios::trunc);
  // errno is read when the message is built, which happens right after the stream call that
  // failed.
  auto write_error = [] { return "could not write the installer: " + std::generic_category().message(errno); };
  if (!out) return err(write_error());
  crypto_generichash_state hashing;
  // The hash is built piece by piece while the file is written, so a prehashed signature can be
  // checked without reading the file back.
  crypto_generichash_init(&hashing, nullptr, 0, package.hash_.size());
  std::string failed_write;
  // A false return ends the transfer. failed_write keeps the reason, because http_get only reports
  // that a write failed.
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
  // This is checked before resp because a refused piece also makes http_get fail, and the write
  // error is the real cause.
  if (!failed_write.empty()) return err(failed_write);
  if (!resp) return err("Download request failed: " + resp.error());
  if (!is_success(resp.value().status)) {
    return err("Download request failed with status: " + std::to_string(resp.value().status));
  }
  // Closing flushes the stream and can fail too, so the stream is checked again afterwards.
  out.close();
  if (!out) return err(write_error());
  crypto_generichash_final(&hashing, package.hash_.data(), package.hash_.size());
  // finished runs once the package is fully written and hashed, before its signature is checked.
  if (finished) finished();
  return Result<PackageFile>(std::move(package));
}

Result<void> Updater::verify(const Update& update, const PackageFile& package) const {
  // The feed's signature field holds base64 of the whole .minisig file text.
  auto sig_file = base64_decode(update.signature);
  if (!sig_file) return err("invalid signature: the feed's signature is not base64");
  SignedMessage message;
  message.hash = package.hash();
  // A legacy signature covers the bytes themselves: read back, no more than were
  // written (which the package limit bounds).
  message.whole = [&]() -> Result<std::string> {
    // package.size() is the number of bytes the sink wrote, and it caps this read.
    auto bytes = platform::read_regular_file(package.path(), static_cast<std::size_t>(package.size()));
    if (!bytes) return err("could not read the downloaded package: " + bytes.error());
    return bytes;
  };
  return verify_minisign(key_, as_chars(*sig_file), message);
}

Result<void> Updater::install(PackageFile& package) const {
  std::error_code ec;
  // owner_all gives the owner read, write and execute access and removes all other access.
  fs::permissions(package.path(), fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return err("could not mark the installer executable: " + ec.message());
  if (auto s = platform::spawn_detached(package.path().string(), installer_args_); !s) {
    return err("could not start the installer: " + s.error());
  }
  package.keep();  // the installer runs from it
  // The process ends through env_.exit once the installer has started; with the default
  // environment that call does not return.
  env_.exit(0);
  return {};
}

Result<void> Updater::download_and_install(const Update& update, const ProgressFn& progress,
                                           const FinishedFn& finished) const {
  // Download, verify and install run strictly in that order. A failed step returns early, and the
  // PackageFile's destructor then removes the folder.
  auto package = download(update, progress, finished);
  if (!package) return err(package.error());
  // Nothing runs before the file it would run from is verified; a failure removes it.
  if (auto v = verify(update, package.value()); !v) return v;
  return install(package.value());
}

}  // namespace quorvel::update
