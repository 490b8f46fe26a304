/*
 * Gives tests a temporary folder, scoped environment variables, a scoped working directory and
 * whole-file reads and writes. Each scoped class records the old state in its constructor and puts
 * it back in its destructor, so its lifetime bounds the change.
 */
#include "support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace quorvel::test {

namespace {

// On Windows an empty value given to _putenv_s removes the variable, so nullopt is passed as "";
// elsewhere nullopt unsets it.
void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

}  // namespace

TempDir::TempDir() {
  // Seeded once per process; a name that already exists makes create_directory fail, so another
  // random one is tried, up to 100 times before aborting.
  static std::mt19937_64 gen{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / ("quorvel-test-" + std::to_string(gen()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
      path_ = p;
      return;
    }
  }
  std::abort();
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken the owner's rights away, and remove_all could not then enter the folder;
  // errors are ignored through ec.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
  for (const auto& [name, value] : vars) set(name, value);
}

void ScopedEnv::set(const char* name, std::optional<std::string> value) {
  const char* old = std::getenv(name);
  // The old value is saved before each set, so a name set twice is saved twice.
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  set_env(name, value);
}

ScopedEnv::~ScopedEnv() {
  // Reverse order matters when a name was set twice: its first saved entry, the value from before
  // the scope, is applied last and wins.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) set_env(it->first, it->second);
}

ScopedCwd::ScopedCwd(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
ScopedCwd::~ScopedCwd() { fs::current_path(saved_); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace quorvel::test
