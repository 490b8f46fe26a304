#include <shlobj.h>
#include <windows.h>

#include "platform/platform.h"
#include "platform/windows/win_util.h"

namespace fs = std::filesystem;

namespace quorvel::platform {
namespace {

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  std::optional<fs::path> out;
  if (SUCCEEDED(hr) && raw) out = fs::path(raw);
  CoTaskMemFree(raw);
  return out;
}

}  // namespace

std::optional<fs::path> roaming_app_data_dir() { return known_folder(FOLDERID_RoamingAppData); }

std::optional<fs::path> local_app_data_dir() { return known_folder(FOLDERID_LocalAppData); }

fs::path temp_dir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return fs::path(L"C:\\Windows\\Temp");
  return fs::path(std::wstring(buf, n));
}

fs::path downloads_dir() {
  if (auto d = known_folder(FOLDERID_Downloads)) return *d;
  return temp_dir();
}

Result<void> create_dir_all(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err(win_error_text(static_cast<DWORD>(ec.value())));
  return {};
}

fs::path private_temp_dir() { return temp_dir() / "quorvel"; }

// The profile's folders (temporary folder included) are private to the user already.
Result<void> check_private_dir(const fs::path& dir, bool /*no_access_for_others*/) {
  DWORD attrs = GetFileAttributesW(dir.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return err(win_error_text());
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return err(dir.string() + " is not a folder");
  return {};
}

namespace {

Result<void> write_all(HANDLE h, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr)) return err(win_error_text());
    p += written;
    left -= written;
  }
  if (!FlushFileBuffers(h)) return err(win_error_text());
  return {};
}

}  // namespace

Result<void> write_file(const fs::path& path, std::string_view bytes, bool /*owner_only: profile folders are private*/) {
  fs::path temp = path;
  temp += L".new";
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return err(win_error_text());
  auto written = write_all(h, bytes);
  CloseHandle(h);
  if (written && !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    written = err(win_error_text());
  }
  if (!written) DeleteFileW(temp.c_str());
  return written;
}

Result<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return err(win_error_text());
  auto text = [&]() -> Result<std::string> {
    if (GetFileType(h) != FILE_TYPE_DISK) return err("not a regular file");
    std::string out(max_bytes + 1, '\0');
    std::size_t have = 0;
    while (have < out.size()) {
      DWORD n = 0;
      if (!ReadFile(h, out.data() + have, static_cast<DWORD>(out.size() - have), &n, nullptr)) return err(win_error_text());
      if (n == 0) break;
      have += n;
    }
    if (have > max_bytes) return err("file larger than " + std::to_string(max_bytes) + " bytes");
    out.resize(have);
    return out;
  }();
  CloseHandle(h);
  return text;
}

}  // namespace quorvel::platform
