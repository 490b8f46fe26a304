#include "app/startup.h"

#include <cstdio>
#include <cstdlib>

#include "app/settings.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace quorvel {

bool is_headless_host_args(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--host-only" || a == "--headless-host") return true;
  }
  return false;
}

bool is_headless_host() { return is_headless_host_args(platform::process_arguments()); }

Result<std::shared_ptr<AppState>> prepare_app_state() {
  auto dir = app_data_dir();
  // Without a data folder the identity goes to a folder of our own in the
  // shared temporary folder, which nobody else may even look into.
  fs::path identity_dir = dir ? dir.value() : platform::private_temp_dir();

  auto identity = [&]() -> Result<DeviceIdentity> {
    if (auto mine = platform::make_private_dir(identity_dir, !dir); !mine) return err("app dir: " + mine.error());
    return load_or_create_device_identity(identity_dir);
  }();
  if (!identity) return err("device identity: " + identity.error());

  auto session_dir = app_data_dir();
  fs::path session_path = session_dir ? session_dir.value() / SESSION_FILE : fs::path(SESSION_FILE);
  // A working directory others can write into could hand us their session (and
  // so their password): use the private folder instead.
  if (!session_dir && !platform::check_private_dir(".", false)) session_path = platform::private_temp_dir() / SESSION_FILE;
  SessionInfo session = load_session(session_path, settings().signaling_url);

  return std::make_shared<AppState>(settings().api_url, std::move(session), std::move(identity).value());
}

void run(ShellRunner shell) {
  auto state = prepare_app_state();
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  int code = shell(std::move(state).value());
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace quorvel
