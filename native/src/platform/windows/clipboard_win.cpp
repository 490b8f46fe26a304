// Clipboard text as CF_UNICODETEXT. One attempt per call: the retries and the
// lock live with the commands.
#include <windows.h>

#include <future>
#include <memory>
#include <thread>

#include "platform/platform.h"
#include "platform/windows/win_util.h"

namespace quorvel::platform {
namespace {

// The owner of the text we place. The system documents that SetClipboardData
// fails after an opening without an owner (Wine enforces it), so a hidden
// window on a thread of its own owns it and answers the clipboard's messages.
HWND owner_window() {
  static HWND owner = [] {
    auto made = std::make_shared<std::promise<HWND>>();
    auto ready = made->get_future();
    std::thread([made] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"QuorvelClipboardOwner";
      RegisterClassW(&wc);
      HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                                    nullptr);
      made->set_value(window);
      if (!window) return;
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    }).detach();
    return ready.get();
  }();
  return owner;
}

bool open_clipboard(HWND owner) {
  if (OpenClipboard(owner)) return true;
  (void)GetLastError();
  return false;
}

// Closed under the anonymous token, so that the system does not keep this
// process's access token with the clipboard where other programs can reach it.
void close_clipboard() {
  bool impersonated = ImpersonateAnonymousToken(GetCurrentThread()) != 0;
  CloseClipboard();
  if (impersonated) RevertToSelf();
}

ClipboardRead read_open_clipboard(std::size_t max_bytes) {
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return {ClipboardFailure::no_text, {}};
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (!data) return {ClipboardFailure::no_text, {}};
  const auto* units = static_cast<const wchar_t*>(GlobalLock(data));
  if (!units) return {ClipboardFailure::no_text, {}};
  int count = static_cast<int>(GlobalSize(data) / 2);
  int size = WideCharToMultiByte(CP_UTF8, 0, units, count, nullptr, 0, nullptr, nullptr);
  // The text is what comes before the first NUL; only it counts against the limit.
  const int text_units = static_cast<int>(wcsnlen(units, static_cast<std::size_t>(count)));
  const int text_size = WideCharToMultiByte(CP_UTF8, 0, units, text_units, nullptr, 0, nullptr, nullptr);
  if (size == 0 || static_cast<std::size_t>(text_size) > max_bytes) {
    GlobalUnlock(data);
    return {ClipboardFailure::no_text, {}};
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, units, count, text.data(), size, nullptr, nullptr);
  GlobalUnlock(data);
  return {std::nullopt, std::move(text)};
}

std::optional<ClipboardFailure> write_open_clipboard(std::string_view text) {
  int count = 0;
  if (!text.empty()) {
    count = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (count == 0) return ClipboardFailure::not_placed;
  }
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(count) * 2 + 2);
  if (!block) return ClipboardFailure::not_placed;
  auto* units = static_cast<wchar_t*>(GlobalLock(block));
  if (!units) {
    GlobalFree(block);
    return ClipboardFailure::not_placed;
  }
  if (count > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), units, count);
  units[count] = L'\0';
  GlobalUnlock(block);
  EmptyClipboard();
  if (!SetClipboardData(CF_UNICODETEXT, block)) {
    (void)GetLastError();
    GlobalFree(block);
    return ClipboardFailure::not_placed;
  }
  return std::nullopt;
}

}  // namespace

// GetClipboardData is one call, which the deadline cannot shorten.
ClipboardRead clipboard_read_text_once(const ClipboardReadBounds& bounds) {
  if (!open_clipboard(nullptr)) return {ClipboardFailure::occupied, {}};
  ClipboardRead read = read_open_clipboard(bounds.max_bytes);
  close_clipboard();
  return read;
}

std::optional<ClipboardFailure> clipboard_write_text_once(std::string_view text) {
  if (!open_clipboard(owner_window())) return ClipboardFailure::occupied;
  auto failure = write_open_clipboard(text);
  close_clipboard();
  return failure;
}

}  // namespace quorvel::platform
