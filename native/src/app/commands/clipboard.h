// Clipboard text commands. Every access of this process to the clipboard
// happens under CLIPBOARD_LOCK.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>

#include "common/json_util.h"
#include "common/result.h"
#include "platform/platform.h"

namespace quorvel::commands {

inline constexpr int CLIPBOARD_OPEN_ATTEMPTS = 6;
inline constexpr std::chrono::milliseconds CLIPBOARD_RETRY_DELAY{5};
// No new attempt starts once the attempts themselves have taken this long: an
// X11 attempt waits for an owner that does not answer, and six of them would
// keep the reads and writes queued behind it waiting for a third of a second.
inline constexpr std::chrono::milliseconds CLIPBOARD_ATTEMPTS_BUDGET{25};
// A read, its attempts and an X owner's pieces all told, gives up this long
// after it began: the owner sets the pace of its pieces, and the polls of
// the clipboard wait behind the read meanwhile.
inline constexpr std::chrono::milliseconds CLIPBOARD_READ_DEADLINE{500};
// A larger text (in UTF-8 bytes) is refused rather than read.
inline constexpr std::size_t CLIPBOARD_READ_LIMIT = std::size_t{16} << 20;

// The text that follows "clipboard read failed: " or "clipboard write failed: ".
std::string clipboard_failure_text(platform::ClipboardFailure failure);

inline bool is_occupied(const platform::ClipboardRead& r) { return r.failure == platform::ClipboardFailure::occupied; }
inline bool is_occupied(const std::optional<platform::ClipboardFailure>& r) {
  return r == platform::ClipboardFailure::occupied;
}

// Runs `attempt` until it finds the clipboard free, at most six times with
// 5 ms between attempts and none begun once the attempts have used up
// CLIPBOARD_ATTEMPTS_BUDGET, and gives back the last outcome. `now` is the
// clock that measures the attempts.
template <typename Attempt, typename Sleep, typename Now>
auto retry_while_occupied(Attempt attempt, Sleep sleep, Now now) -> std::invoke_result_t<Attempt> {
  std::chrono::nanoseconds spent{0};
  for (int n = 1;; ++n) {
    const auto before = now();
    auto outcome = attempt();
    spent += now() - before;
    if (!is_occupied(outcome) || n == CLIPBOARD_OPEN_ATTEMPTS || spent >= CLIPBOARD_ATTEMPTS_BUDGET) return outcome;
    sleep(CLIPBOARD_RETRY_DELAY);
  }
}
template <typename Attempt, typename Sleep>
auto retry_while_occupied(Attempt attempt, Sleep sleep) -> std::invoke_result_t<Attempt> {
  return retry_while_occupied(attempt, sleep, [] { return std::chrono::steady_clock::now(); });
}
template <typename Attempt>
auto retry_while_occupied(Attempt attempt) -> std::invoke_result_t<Attempt> {
  return retry_while_occupied(attempt, [](auto d) { std::this_thread::sleep_for(d); });
}

// The answer to a read: the text before its first NUL, which must be UTF-8.
Result<Json> clipboard_read_answer(const platform::ClipboardRead& read);

// Takes a command's answer; called once, from the clipboard's own thread (or
// from the caller's when that thread cannot be made).
using ClipboardAnswer = std::function<void(Result<Json>)>;

// Reads and writes run on a thread of the clipboard's own, one at a time and
// in the order they were asked: the caller is never held, and the web view's
// own clipboard text is answered by the shell thread while the read waits for
// it. A read asked while another read still waits for its turn shares that
// read's answer, so polls never pile up behind a slow owner.
void get_clipboard_text(ClipboardAnswer answer);
void set_clipboard_text(std::string text, ClipboardAnswer answer);

// The same, waiting for the answer.
Result<Json> get_clipboard_text();
Result<Json> set_clipboard_text(const std::string& text);

}  // namespace quorvel::commands
