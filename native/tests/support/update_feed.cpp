/*
 * Serves files over HTTPS for the updater tests and drives the minisign tool. UpdateFeed's
 * constructor makes a self-signed certificate with openssl, then forks node to run the feed script
 * with the served root, the certificate, the key, a port file and a log file. It then polls the
 * port file until the script writes it. Any failing step puts its reason in error_ and skips the
 * rest, which the tests assert is empty. put() writes files under the root and requests() reads
 * the script's log back line by line.
 */
#include "support/update_feed.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "common/base64.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace quorvel::test {
namespace {

// Empty means the program ran and exited with 0; every caller treats any other text as the
// failure's reason.
std::string run(const std::string& program, const std::vector<std::string>& args) {
  auto out = platform::run_and_capture(program, args);
  if (!out) return program + " could not be started";
  if (out->exit_code != 0) return program + " failed: " + out->err;
  return {};
}

// The feed script is found under QUORVEL_SOURCE_DIR, or under the working directory when that is
// unset.
fs::path source_dir() {
  const char* dir = std::getenv("QUORVEL_SOURCE_DIR");
  return dir ? fs::path(dir) : fs::current_path();
}

}  // namespace

std::string base64(const std::string& bytes) {
  return base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// The file is read as soon as it exists, so its writer should make it appear whole, as the tests'
// installer does by renaming.
std::string wait_for_file(const fs::path& path) {
  for (int i = 0; i < 200; ++i) {
    std::error_code ec;
    if (fs::exists(path, ec)) return read_file(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

UpdateFeed::UpdateFeed() {
  fs::create_directories(dir_ / "root");
  error_ = run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                           "-keyout", (dir_ / "key.pem").string(), "-out", ca_file().string(), "-days", "2", "-subj",
                           "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  if (!error_.empty()) return;

  // The child reads this pipe as its stdin while the parent keeps the write end; O_CLOEXEC keeps
  // both ends out of other programs, and dup2 clears that flag on the copy made as fd 0.
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  std::string script = (source_dir() / "tests/support/update_feed.mjs").string();
  std::vector<std::string> args = {"node", script, (dir_ / "root").string(), ca_file().string(),
                                   (dir_ / "key.pem").string(), (dir_ / "port").string(), (dir_ / "log").string()};
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("node", argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  // Kept even when fork failed, so the destructor still closes it.
  stdin_fd_ = in[1];
  if (pid_ < 0) {
    error_ = "fork failed";
    return;
  }
  // About ten seconds of polls 50 ms apart; while the port file is empty, a non-blocking waitpid
  // tells whether node has already ended, and pid_ is then cleared so the destructor neither kills
  // nor waits for it.
  for (int i = 0; i < 200 && port_ == 0; ++i) {
    std::string text = read_file(dir_ / "port");
    if (!text.empty()) {
      port_ = std::stoi(text);
    } else {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error_ = "the feed server ended at start";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (port_ == 0) error_ = "the feed server did not start";
}

// The server is stopped and reaped first, then its stdin pipe is closed.
UpdateFeed::~UpdateFeed() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
}

void UpdateFeed::put(const std::string& name, const std::string& bytes) const {
  fs::path file = dir_ / "root" / name;
  fs::create_directories(file.parent_path());
  write_file(file, bytes);
}

std::vector<std::string> UpdateFeed::requests() const {
  std::vector<std::string> lines;
  std::istringstream in(read_file(dir_ / "log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The key pair is written to the two paths given; a failure is reported through error_.
MinisignKeys::MinisignKeys(const fs::path& dir) : pub_(dir / "minisign.pub"), sec_(dir / "minisign.key") {
  error_ = run("minisign", {"-G", "-W", "-p", pub_.string(), "-s", sec_.string()});
}

std::string MinisignKeys::pubkey_setting() const { return base64(read_file(pub_)); }

// The signature goes beside the file with ".minisig" appended; "-l" asks for the legacy,
// non-prehashed form.
std::string MinisignKeys::sign(const fs::path& file, bool prehashed, const std::string& trusted_comment) const {
  fs::path sig = file.string() + ".minisig";
  std::vector<std::string> args = {"-S", "-s", sec_.string(), "-m", file.string(), "-x", sig.string(), "-t",
                                   trusted_comment};
  if (!prehashed) args.push_back("-l");
  if (!run("minisign", args).empty()) return {};
  return base64(read_file(sig));
}

}  // namespace quorvel::test
