/*
 * Runs a program from the host system and captures its exit code, standard output and standard
 * error, and turns paths into the form that program understands. On builds other than Windows the
 * run goes through platform::run_and_capture and a path is used as it is. On Windows builds it
 * looks up Wine exports at run time: host_path asks for a path's Unix name, and run_host_program
 * starts /bin/sh on the Unix side, then reads back files it wrote. Both runners return nullopt
 * when the program could not be run.
 */
#include "platform/platform.h"
#include "support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvel::test {

#ifndef _WIN32

std::optional<HostProgramOutput> run_host_program(const std::string& name, const std::vector<std::string>& args) {
  auto r = platform::run_and_capture(name, args);
  // A failed run gives nullopt, never a partial result.
  if (!r) return std::nullopt;
  return HostProgramOutput{r->exit_code, std::move(r->out), std::move(r->err)};
}

std::string host_path(const std::filesystem::path& path) { return path.string(); }

#else

namespace {

template <typename Fn>
Fn wine_export(const wchar_t* module, const char* name) {
  // If the module or the export is absent, the result is null, and every caller checks it and
  // falls back.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(module), name)));
}

}  // namespace

std::string host_path(const std::filesystem::path& path) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  // Static, so the lookup happens once per process.
  static const auto to_unix = wine_export<ToUnix>(L"kernel32.dll", "wine_get_unix_file_name");
  // Without that Wine export the Windows path is returned as it is.
  if (!to_unix) return path.string();
  char* unix_name = to_unix(std::filesystem::absolute(path).c_str());
  if (!unix_name) return path.string();
  std::string out = unix_name;
  // The returned name lives on the process heap and is freed only after it has been copied into
  // out.
  HeapFree(GetProcessHeap(), 0, unix_name);
  return out;
}

// The program's streams and exit status go to files in a temporary folder.
std::optional<HostProgramOutput> run_host_program(const std::string& name, const std::vector<std::string>& args) {
  using Spawn = LONG(CDECL*)(char* const*, int);
  static const auto spawn = wine_export<Spawn>(L"ntdll.dll", "__wine_unix_spawnvp");
  if (!spawn) return std::nullopt;
  TempDir dir;
  const std::string base = host_path(dir.path());
  std::vector<std::string> words = {
      "/bin/sh", "-c", "\"$0\" \"$@\" >'" + base + "/out' 2>'" + base + "/err' </dev/null; echo $? >'" + base + "/code'",
      name};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // A missing code file means the shell never reached its last step, so the run counts as failed.
  if (spawn(argv.data(), TRUE) != 0 || !std::filesystem::exists(dir / "code")) return std::nullopt;
  HostProgramOutput result;
  result.exit_code = std::atoi(read_file(dir / "code").c_str());
  result.out = read_file(dir / "out");
  result.err = read_file(dir / "err");
  return result;
}

#endif

}  // namespace quorvel::test
