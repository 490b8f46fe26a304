// The updater: the manifest's settings, reads the update feed, downloads the
// offered package, verifies its minisign signature against the built-in key and
// starts it. Plain C++ over libcurl and libsodium; the shell only hands it its
// settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/version.h"
#include "update/http_fetch.h"
#include "update/minisign.h"
#include "update/semver.h"

namespace quorvel::update {

// --- the manifest's updater settings ---------------------------------------

// The version the running program reports as installed.
inline constexpr const char* APP_VERSION = QUORVEL_VERSION;
// The feed the manifest lists; the update commands replace it by one built from
// the API base.
inline constexpr const char* MANIFEST_ENDPOINT = "https://quorvel.live/updates/latest.json";
// Base64 of the minisign public-key file native/src/update/updater.pub.
inline constexpr const char* MANIFEST_PUBKEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDBDNTExRUM5REExMjBGQjQKUldTMER4TGF5UjVSREc4bHd3"
    "WGk4T2cxNWxxTXVjR3lpNUZpWXRRTU1Hd0oyaGtZSHpWVEwxbkEK";
inline constexpr const char* MANIFEST_INSTALL_MODE = "passive";

struct UpdaterSettings {
  std::string pubkey;  // base64 of a whole minisign public-key file
  std::string install_mode = MANIFEST_INSTALL_MODE;
  std::vector<std::string> endpoints;
  std::string current_version = APP_VERSION;
};

UpdaterSettings manifest_settings();

// What the plug-in asks of its surroundings; tests replace parts of it.
struct UpdaterEnv {
  // A PEM bundle trusted in place of the system's certificate authorities
  // (empty: the system's).
  std::string ca_file;
  // Where the package's private folder is made (empty: the system's temporary folder).
  std::filesystem::path temp_dir;
  // Ends the program once the installer runs. Never returns in the program.
  std::function<void(int)> exit;
  // The feed's platform key of this build, e.g. "linux-x86_64".
  std::string target;
  // The most a feed or a package may hold, and how long its whole request may take.
  std::size_t feed_max_bytes = 1 << 20;
  std::chrono::seconds feed_time_limit{60};
  std::size_t package_max_bytes = std::size_t{512} << 20;
  std::chrono::seconds package_time_limit{30 * 60};
};

UpdaterEnv default_env();

// --- the feed -----------------------------------------------------------------------

struct Update {
  std::string version;  // as the feed writes it
  std::string notes;
  std::string pub_date;
  std::string url;        // the package for this platform
  std::string signature;  // base64 of its .minisig file
};

// The feed's answer: an update when it offers a version newer than `current`.
Result<std::optional<Update>> read_feed(std::string_view body, const SemVer& current, const std::string& target);

// --- the plug-in --------------------------------------------------------------------

using FinishedFn = std::function<void()>;

// A downloaded package: one file in a new owner-only folder of its own, with the
// hash of the bytes written. The folder goes with the object unless kept.
class PackageFile {
 public:
  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&&) = delete;
  ~PackageFile();

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }
  const Blake2b512& hash() const { return hash_; }
  // Leaves the folder in place (the installer started from it).
  void keep() { dir_.clear(); }

 private:
  friend class Updater;
  PackageFile() = default;

  std::filesystem::path dir_, path_;
  std::uint64_t size_ = 0;
  Blake2b512 hash_{};
};

class Updater {
 public:
  // The first endpoint that answers decides.
  Result<std::optional<Update>> check() const;
  // Downloads, verifies and starts the package; then ends the program.
  Result<void> download_and_install(const Update& update, const ProgressFn& progress,
                                    const FinishedFn& finished) const;

  // The steps of download_and_install. The package is written to its file as
  // it arrives and hashed on the way; it is never held whole in memory.
  Result<PackageFile> download(const Update& update, const ProgressFn& progress, const FinishedFn& finished) const;
  Result<void> verify(const Update& update, const PackageFile& package) const;
  Result<void> install(PackageFile& package) const;

 private:
  friend class UpdaterBuilder;
  Updater() = default;

  MinisignPublicKey key_{};
  SemVer current_;
  std::vector<std::string> installer_args_;
  std::vector<std::string> endpoints_;
  UpdaterEnv env_;
};

class UpdaterBuilder {
 public:
  explicit UpdaterBuilder(UpdaterSettings settings, UpdaterEnv env = default_env());

  // Only https endpoints are accepted.
  Result<void> set_endpoints(std::vector<std::string> endpoints);
  Result<Updater> build() const;

 private:
  UpdaterSettings settings_;
  UpdaterEnv env_;
};

}  // namespace quorvel::update
