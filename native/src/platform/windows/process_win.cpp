/*
 * Runs external programs on Windows. run_and_capture starts one with piped standard output and
 * error, collects both and returns its exit code. spawn_detached, spawn_detached_after and
 * request_restart start one and return without waiting. Every start builds its command line with
 * command_line, which quotes each argument through append_quoted so the child's CommandLineToArgvW
 * gets back the same strings. process_arguments does the reverse for this process.
 */
#include <windows.h>
#include <shellapi.h>

#include <thread>

#include "platform/platform.h"
#include "platform/windows/win_util.h"

namespace quorvel::platform {
namespace {

// One argument quoted so that CommandLineToArgvW reads it back unchanged.
void append_quoted(std::wstring& cmd, const std::wstring& arg) {
  // Arguments with no blanks or quotes are copied as they are; an empty one still gets quotes,
  // becoming "", so it is not lost.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  // Backslashes are literal except in a run before a quote, which is doubled plus one so the quote
  // stays escaped: the argument a\"b becomes "a\\\"b".
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      cmd.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      cmd.append(backslashes * 2 + 1, L'\\');
    } else {
      cmd.append(backslashes, L'\\');
    }
    cmd += *it;
  }
  cmd += L'"';
}

std::wstring command_line(const std::string& program, const std::vector<std::string>& args) {
  std::wstring cmd;
  append_quoted(cmd, to_wide(program));
  for (const auto& a : args) {
    cmd += L' ';
    append_quoted(cmd, to_wide(a));
  }
  return cmd;
}

// Stops when ReadFile fails or reads zero bytes, which for a pipe means every write end is closed.
void read_all(HANDLE h, std::string& sink) {
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) sink.append(buf, n);
}

}  // namespace

std::optional<ProcessOutput> run_and_capture(const std::string& program, const std::vector<std::string>& args) {
  // The pipes are created inheritable so the child can be handed the write ends.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out_r, out_w, err_r, err_w;
  if (!CreatePipe(&out_r, &out_w, &sa, 0)) return std::nullopt;
  if (!CreatePipe(&err_r, &err_w, &sa, 0)) {
    CloseHandle(out_r);
    CloseHandle(out_w);
    return std::nullopt;
  }
  // Only the write ends go to the child; the read ends are made non-inheritable so the child gets
  // no copy of them.
  SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out_w;
  si.hStdError = err_w;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = command_line(program, args);
  BOOL started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // The parent's copies of the write ends must close once the child has its own, or ReadFile would
  // never see the end of the pipe.
  CloseHandle(out_w);
  CloseHandle(err_w);
  if (!started) {
    CloseHandle(out_r);
    CloseHandle(err_r);
    return std::nullopt;
  }
  ProcessOutput result;
  // Standard error is drained on its own thread while standard output is read here, so a child
  // that fills one pipe does not block while the other is being read.
  std::thread err_reader([&] { read_all(err_r, result.err); });
  read_all(out_r, result.out);
  err_reader.join();
  CloseHandle(out_r);
  CloseHandle(err_r);
  // Reading finishes before the wait, and a failed wait gives no result instead of an exit code.
  bool waited = WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0;
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (!waited) return std::nullopt;
  result.exit_code = static_cast<int>(code);
  return result;
}

namespace {

// Starts a program and lets it go. `creation` and `inherit_std` pick between a
// hidden child of its own and one that shares this process's console and streams.
Result<void> start_process(const std::wstring& program_path, const std::string& program,
                           const std::vector<std::string>& args, DWORD creation, bool inherit_std) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (inherit_std) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION pi{};
  std::wstring cmd = command_line(program, args);
  // With an empty program_path the system takes the program from the first token of cmd; the
  // standard handles are inherited only when they are passed in.
  if (!CreateProcessW(program_path.empty() ? nullptr : program_path.c_str(), cmd.data(), nullptr, nullptr,
                      inherit_std ? TRUE : FALSE, creation, nullptr, nullptr, &si, &pi)) {
    return err(win_error_text());
  }
  // The child is not tracked: closing its handles neither waits for it nor ends it.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  return start_process({}, program, args, CREATE_NO_WINDOW, false);
}

// The wait happens on a thread of this process: a start still pending when the
// program ends does not happen.
Result<void> spawn_detached_after(std::chrono::seconds delay, const std::string& program,
                                  const std::vector<std::string>& args) {
  std::wstring wide = to_wide(program);
  wchar_t found[MAX_PATH];
  // The program is resolved now, adding .exe when it has no extension, so a missing program fails
  // this call and not the delayed start. A result of MAX_PATH or more is the buffer size needed
  // and is reported as a name that is too long.
  DWORD n = SearchPathW(nullptr, wide.c_str(), L".exe", MAX_PATH, found, nullptr);
  if (n == 0 || n >= MAX_PATH) return err(win_error_text(n == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE));
  std::wstring path(found, n);
  // The thread holds its own copies because it outlives this call; whatever the delayed start
  // returns is discarded.
  std::thread([delay, path, program, args] {
    std::this_thread::sleep_for(delay);
    (void)start_process(path, program, args, CREATE_NO_WINDOW, false);
  }).detach();
  return {};
}

// shutdown waits by itself; it is started like any console program, sharing
// our console and standard streams, and not waited for.
Result<void> request_restart(std::chrono::seconds delay, const std::string& comment) {
  // For a 30-second delay this runs shutdown /r /t 30 /c followed by the comment, which gets
  // quotes when it contains blanks.
  return start_process({}, "shutdown", {"/r", "/t", std::to_string(delay.count()), "/c", comment}, 0, true);
}

std::vector<std::string> process_arguments() {
  int argc = 0;
  // The first element is the program as written on the command line. The array is a single block
  // freed with LocalFree. An empty vector means the line could not be split.
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> out;
  if (!argv) return out;
  for (int i = 0; i < argc; ++i) out.push_back(from_wide(argv[i]));
  LocalFree(argv);
  return out;
}

}  // namespace quorvel::platform
