#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/linux/os_error.h"
#include "platform/platform.h"

extern char** environ;

namespace quorvel::platform {
namespace {

std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

void drain(int fds[2], std::string& out, std::string& err) {
  pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buf[4096];
  while (open_count > 0) {
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || p[i].revents == 0) continue;
      ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(p[i].fd);
        p[i].fd = -1;
        --open_count;
      }
    }
  }
}

// The file that exec would run for `program`: a path as given, else the first
// executable match on PATH. The error is an errno value.
Result<std::string> find_program(const std::string& program) {
  auto runnable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string::npos) {
    if (runnable(program)) return program;
    return err(os_error_text(::access(program.c_str(), F_OK) == 0 ? EACCES : ENOENT));
  }
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (runnable(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return err(os_error_text(ENOENT));
}

}  // namespace

std::optional<ProcessOutput> run_and_capture(const std::string& program, const std::vector<std::string>& args) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  auto argv = make_argv(program, args);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return std::nullopt;
  }
  ProcessOutput result;
  int fds[2] = {out_pipe[0], err_pipe[0]};
  drain(fds, result.out, result.err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  // Double fork so the child is reparented and never left as a zombie.
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return err(os_error_text());
  pid_t mid = ::fork();
  if (mid < 0) {
    int e = errno;
    ::close(status_pipe[0]);
    ::close(status_pipe[1]);
    return err(os_error_text(e));
  }
  if (mid == 0) {
    ::close(status_pipe[0]);
    ::setsid();
    auto argv = make_argv(program, args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ssize_t ignored = ::write(status_pipe[1], &rc, sizeof rc);
    (void)ignored;
    ::_exit(0);
  }
  ::close(status_pipe[1]);
  int rc = 0;
  ssize_t n;
  do {
    n = ::read(status_pipe[0], &rc, sizeof rc);
  } while (n < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  int status = 0;
  while (::waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof rc)) return err("could not start the program");
  if (rc != 0) return err(os_error_text(rc));
  return {};
}

Result<void> spawn_detached_after(std::chrono::seconds delay, const std::string& program,
                                  const std::vector<std::string>& args) {
  auto path = find_program(program);
  if (!path) return err(path.error());
  // Everything the children need is made before fork: they only wait and exec.
  auto argv = make_argv(program, args);
  const std::string& file = path.value();
  const auto wait = timespec{static_cast<time_t>(delay.count()), 0};
  pid_t mid = ::fork();
  if (mid < 0) return err(os_error_text());
  if (mid == 0) {
    ::setsid();
    pid_t child = ::fork();
    if (child == 0) {
      int devnull = ::open("/dev/null", O_RDONLY);
      if (devnull >= 0) ::dup2(devnull, 0);
      timespec left = wait;
      while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
      }
      ::execv(file.c_str(), argv.data());
      ::_exit(127);
    }
    ::_exit(child < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return err("could not start the program");
  return {};
}

std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      args.emplace_back(all, start, i - start);
      start = i + 1;
    }
  }
  if (start < all.size()) args.emplace_back(all, start);
  return args;
}

bool running_as_root() { return geteuid() == 0; }

}  // namespace quorvel::platform
