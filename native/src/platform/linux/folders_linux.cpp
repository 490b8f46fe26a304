#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

fs::path private_temp_dir() { return temp_dir() / ("quorvel-" + std::to_string(::geteuid())); }

Result<void> check_private_dir(const fs::path& dir, bool no_access_for_others) {
  struct stat st {};
  int r = no_access_for_others ? ::lstat(dir.c_str(), &st) : ::stat(dir.c_str(), &st);
  if (r != 0) return err(os_error_text());
  std::string name = dir.string();
  if (!S_ISDIR(st.st_mode)) return err(name + " is not a folder");
  if (st.st_uid != ::geteuid()) return err(name + " belongs to another user");
  mode_t forbidden = no_access_for_others ? 077 : 022;
  if ((st.st_mode & forbidden) != 0) {
    return err(name + (no_access_for_others ? " is open to other users" : " can be changed by other users") +
               "; make it owner-only (chmod 700)");
  }
  return {};
}

namespace {

Result<void> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text());
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  return {};
}

}  // namespace

Result<void> write_file(const fs::path& path, std::string_view bytes, bool owner_only) {
  fs::path dir = path.parent_path();
  std::string name = ".";
  name += path.filename().string();
  name += ".XXXXXX";
  std::string temp = (dir / name).string();
  // mkostemp makes a new owner-only file that nothing else can have opened or linked.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return err(os_error_text());
  auto written = [&]() -> Result<void> {
    if (!owner_only && ::fchmod(fd, 0644) != 0) return err(os_error_text());
    if (auto w = write_all(fd, bytes); !w) return w;
    if (::fsync(fd) != 0) return err(os_error_text());
    return {};
  }();
  if (::close(fd) != 0 && written) written = err(os_error_text());
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = err(os_error_text());
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // The rename itself reaches the disk with the folder.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes) {
  // Non-blocking, so that opening a pipe does not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return err(os_error_text());
  auto text = [&]() -> Result<std::string> {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return err(os_error_text());
    if (!S_ISREG(st.st_mode)) return err("not a regular file");
    std::string out;
    out.resize(max_bytes + 1);
    std::size_t have = 0;
    while (have < out.size()) {
      ssize_t n = ::read(fd, out.data() + have, out.size() - have);
      if (n < 0) {
        if (errno == EINTR) continue;
        return err(os_error_text());
      }
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
    }
    if (have > max_bytes) return err("file larger than " + std::to_string(max_bytes) + " bytes");
    out.resize(have);
    return out;
  }();
  ::close(fd);
  return text;
}

}  // namespace quorvel::platform
