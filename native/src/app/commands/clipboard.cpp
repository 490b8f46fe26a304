/*
 * Runs clipboard reads and writes for commands on a detached thread of its own, one job at a time,
 * through a queue. A caller adds a job with an answer callback; when no thread runs, the queue
 * starts one, and that thread takes jobs in order until none is left. It does each job under
 * CLIPBOARD_LOCK, retrying while the clipboard is occupied, and gives the outcome to every answer
 * the job holds. A read queued directly behind another waiting read joins that read's job. The
 * waiting forms wrap the callback forms with a promise and block on its future.
 */
#include "app/commands/clipboard.h"

#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/app_state.h"
#include "common/detached_thread.h"

namespace quorvel::commands {

// Each enum value has its own text; the empty string after the switch is reached only for a value
// outside the enum.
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
  // The text is cut at its first NUL, e.g. "ab\0cd" gives "ab"; with no NUL, find gives npos and
  // the whole text stays.
  std::string text = read.text.substr(0, read.text.find('\0'));
  // A read that reports no failure but is not valid UTF-8 is answered as not_convertible.
  if (!failure && !is_valid_utf8(text)) failure = platform::ClipboardFailure::not_convertible;
  if (failure) return err("clipboard read failed: " + clipboard_failure_text(*failure));
  return Json(text);
}

namespace {

Result<Json> read_now() {
  std::lock_guard<std::mutex> g(CLIPBOARD_LOCK());
  // The deadline is fixed once, before the retries, so every attempt of this read shares the same
  // 500 ms bound.
  const platform::ClipboardReadBounds bounds{std::chrono::steady_clock::now() + CLIPBOARD_READ_DEADLINE,
                                             CLIPBOARD_READ_LIMIT};
  return clipboard_read_answer(retry_while_occupied([&] { return platform::clipboard_read_text_once(bounds); }));
}

Result<Json> write_now(const std::string& text) {
  std::lock_guard<std::mutex> g(CLIPBOARD_LOCK());
  auto failure = retry_while_occupied([&] { return platform::clipboard_write_text_once(text); });
  if (failure) return err("clipboard write failed: " + clipboard_failure_text(*failure));
  // A successful write answers JSON null.
  return Json(nullptr);
}

// A read or a write waiting for its turn, with everyone waiting for its answer.
struct Job {
  std::optional<std::string> write;  // the text to place; none for a read
  std::vector<ClipboardAnswer> answers;
};

// The clipboard's thread takes the jobs in order and ends when none is left;
// the next job starts a new one.
class Queue {
 public:
  void add(std::optional<std::string> write, ClipboardAnswer answer) {
    std::unique_lock<std::mutex> g(mutex_);
    // Reads merge only when the last queued job is itself a read; a read behind a write gets its
    // own job, so it runs after that write.
    if (!write && !jobs_.empty() && !jobs_.back().write) {
      jobs_.back().answers.push_back(std::move(answer));
      return;
    }
    const bool read = !write;
    jobs_.push_back({std::move(write), {}});
    jobs_.back().answers.push_back(std::move(answer));
    // A running thread takes this job on a later pass of its loop.
    if (running_) return;
    // The thread waits for the lock before it looks at the jobs.
    auto started = start_detached_thread([this] { run(); });
    if (started) {
      running_ = true;
      return;
    }
    // Nothing else waits: the queue was empty without a thread.
    Job refused = std::move(jobs_.back());
    jobs_.pop_back();
    // The lock is released before the answer runs, so the answer may add another job without
    // deadlocking on mutex_.
    g.unlock();
    const std::string failed = read ? "clipboard read failed: " : "clipboard write failed: ";
    // The refused job was just created, so it holds exactly the one answer given to this call.
    refused.answers.front()(err(failed + "could not start the clipboard thread: " + started.error()));
  }

 private:
  void run() {
    for (;;) {
      Job job;
      {
        std::lock_guard<std::mutex> g(mutex_);
        if (jobs_.empty()) {
          // running_ is cleared under the same lock that add checks, so a job added after this
          // starts a new thread instead of being stranded.
          running_ = false;
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // The clipboard work runs outside mutex_, so new jobs can be queued meanwhile.
      const Result<Json> answer = job.write ? write_now(*job.write) : read_now();
      // Every answer merged into this job receives the same outcome.
      for (const auto& a : job.answers) a(answer);
    }
  }

  std::mutex mutex_;
  std::deque<Job> jobs_;
  bool running_ = false;
};

Queue& queue() {
  static auto* q = new Queue();  // its thread may outlive static destruction
  return *q;
}

Result<Json> wait_for_answer(const std::function<void(ClipboardAnswer)>& ask) {
  // The callback holds its own copy of the promise, so set_value works whether it runs on the
  // clipboard thread or on this thread before ask returns.
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto answered = promise->get_future();
  ask([promise](Result<Json> r) { promise->set_value(std::move(r)); });
  // Blocks until the answer has been set.
  return answered.get();
}

}  // namespace

void get_clipboard_text(ClipboardAnswer answer) { queue().add(std::nullopt, std::move(answer)); }

void set_clipboard_text(std::string text, ClipboardAnswer answer) {
  queue().add(std::move(text), std::move(answer));
}

Result<Json> get_clipboard_text() {
  return wait_for_answer([](ClipboardAnswer a) { get_clipboard_text(std::move(a)); });
}

Result<Json> set_clipboard_text(const std::string& text) {
  // Capturing text by reference is enough: set_clipboard_text takes its own copy of the string by
  // value before ask returns.
  return wait_for_answer([&](ClipboardAnswer a) { set_clipboard_text(text, std::move(a)); });
}

}  // namespace quorvel::commands
