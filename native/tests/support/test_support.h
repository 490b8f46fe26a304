// Shared helpers for the native test suites.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::test {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, removes) environment variables and restores them.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars);
  ~ScopedEnv();
  void set(const char* name, std::optional<std::string> value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs the code in another working directory and comes back.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ~ScopedCwd();

 private:
  std::filesystem::path saved_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// A program of the build machine (ffmpeg, xdotool, xclip), also from a Windows
// test under Wine, where it is started through Wine's own way of starting Unix
// programs. Absent when it could not be run.
struct HostProgramOutput {
  int exit_code = -1;
  std::string out;
  std::string err;
};
std::optional<HostProgramOutput> run_host_program(const std::string& name, const std::vector<std::string>& args);
// A file's path as such a program sees it.
std::string host_path(const std::filesystem::path& path);

}  // namespace quorvel::test
