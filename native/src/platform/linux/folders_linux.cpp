#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/linux/os_error.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace quorvel::platform {
namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;  // relative XDG paths are invalid
  return p;
}

std::optional<fs::path> xdg_dir(const char* var, const char* home_suffix) {
  if (auto p = absolute_env(var)) return p;
  if (auto home = absolute_env("HOME")) return *home / home_suffix;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> roaming_app_data_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> local_app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

fs::path temp_dir() {
  if (auto p = absolute_env("TMPDIR")) return *p;
  return "/tmp";
}

fs::path downloads_dir() {
  if (auto p = absolute_env("XDG_DOWNLOAD_DIR")) return *p;
  if (auto home = absolute_env("HOME")) {
    fs::path d = *home / "Downloads";
    std::error_code ec;
    if (fs::is_directory(d, ec)) return d;
    return *home;
  }
  return temp_dir();
}

Result<void> create_dir_all(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    auto r = create_dir_all(parent);
    if (!r) return r;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(os_error_text());
  if (!fs::is_directory(dir, ec)) return err(os_error_text(ENOTDIR));
  return {};
}

Result<void> write_file(const fs::path& path, std::string_view bytes, bool owner_only) {
  mode_t mode = owner_only ? 0600 : 0644;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return err(os_error_text());
  auto fail = [fd] {
    int e = errno;
    ::close(fd);
    return err(os_error_text(e));
  };
  // A file that holds secrets stays owner-only even if an older copy was wider.
  if (owner_only && ::fchmod(fd, mode) != 0) return fail();
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  if (::close(fd) != 0) return err(os_error_text());
  return {};
}

}  // namespace quorvel::platform
