#include "app/commands/clipboard.h"

#include <mutex>

#include "app/app_state.h"

namespace quorvel::commands {

std::string clipboard_failure_text(platform::ClipboardFailure failure) {
  switch (failure) {
    case platform::ClipboardFailure::occupied:
      return "The native clipboard is not accessible due to being held by another party.";
    case platform::ClipboardFailure::no_text:
      return "The clipboard contents were not available in the requested format or the clipboard is empty.";
    case platform::ClipboardFailure::not_convertible:
      return "The image or the text that was about the be transferred to/from the clipboard could not be converted "
             "to the appropriate format.";
    case platform::ClipboardFailure::not_placed:
      return "Unknown error while interacting with the clipboard: Could not place the specified text to the "
             "clipboard";
  }
  return {};
}

Result<Json> clipboard_read_answer(const platform::ClipboardRead& read) {
  auto failure = read.failure;
  std::string text = read.text.substr(0, read.text.find('\0'));
  if (!failure && !is_valid_utf8(text)) failure = platform::ClipboardFailure::not_convertible;
  if (failure) return err("clipboard read failed: " + clipboard_failure_text(*failure));
  return Json(text);
}

Result<Json> get_clipboard_text() {
  std::lock_guard<std::mutex> g(CLIPBOARD_LOCK());
  const platform::ClipboardReadBounds bounds{std::chrono::steady_clock::now() + CLIPBOARD_READ_DEADLINE,
                                             CLIPBOARD_READ_LIMIT};
  return clipboard_read_answer(retry_while_occupied([&] { return platform::clipboard_read_text_once(bounds); }));
}

Result<Json> set_clipboard_text(const std::string& text) {
  std::lock_guard<std::mutex> g(CLIPBOARD_LOCK());
  auto failure = retry_while_occupied([&] { return platform::clipboard_write_text_once(text); });
  if (failure) return err("clipboard write failed: " + clipboard_failure_text(*failure));
  return Json(nullptr);
}

}  // namespace quorvel::commands
