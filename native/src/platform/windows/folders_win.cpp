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

Result<void> write_file(const fs::path& path, std::string_view bytes, bool /*owner_only: profile folders are private*/) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return err(win_error_text());
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr)) {
      DWORD e = GetLastError();
      CloseHandle(h);
      return err(win_error_text(e));
    }
    p += written;
    left -= written;
  }
  CloseHandle(h);
  return {};
}

}  // namespace quorvel::platform
