// A local HTTPS update feed and minisign keys for the updater tests.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quorvel::test {

// tests/support/update_feed.mjs on 127.0.0.1 with a self-signed certificate
// made for this run; files put into its folder are served at their names.
class UpdateFeed {
 public:
  UpdateFeed();
  ~UpdateFeed();
  UpdateFeed(const UpdateFeed&) = delete;
  UpdateFeed& operator=(const UpdateFeed&) = delete;

  // Empty when the server is up; else why it is not.
  const std::string& error() const { return error_; }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::filesystem::path ca_file() const { return dir_ / "cert.pem"; }
  // Serves `bytes` at "/" + `name` (folders are made).
  void put(const std::string& name, const std::string& bytes) const;
  // "METHOD /path accept-header" for every request so far.
  std::vector<std::string> requests() const;

 private:
  TempDir dir_;
  std::string error_;
  int port_ = 0;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
};

// A minisign key pair made with the minisign tool.
class MinisignKeys {
 public:
  explicit MinisignKeys(const std::filesystem::path& dir);
  const std::string& error() const { return error_; }
  // The whole public-key file in base64, as the manifest holds it.
  std::string pubkey_setting() const;
  // Signs `file` with minisign (prehashed, or the legacy form) and answers the
  // .minisig file in base64, as the feed carries it; empty on failure.
  std::string sign(const std::filesystem::path& file, bool prehashed,
                   const std::string& trusted_comment = "timestamp:0\tfile:package") const;

 private:
  std::filesystem::path pub_, sec_;
  std::string error_;
};

std::string base64(const std::string& bytes);

// Waits up to ten seconds for a file that a detached process writes; its bytes,
// or empty when it never came.
std::string wait_for_file(const std::filesystem::path& path);

}  // namespace quorvel::test
