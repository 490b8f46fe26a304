#include <algorithm>
#include <fstream>

#include "platform/linux/network_linux.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace quorvel::platform {

std::optional<std::string> mac_address_from_sysfs(const fs::path& net_dir) {
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(net_dir, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    fs::path dir = net_dir / name;
    std::string type, address;
    std::ifstream(dir / "type") >> type;
    std::ifstream(dir / "address") >> address;
    if (type == "772" || name == "lo") continue;  // ARPHRD_LOOPBACK
    if (address.size() != 17 || address == "00:00:00:00:00:00") continue;
    std::string out;
    for (char c : address) {
      if (c == ':') {
        out += '-';
      } else {
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
    }
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> mac_address() { return mac_address_from_sysfs("/sys/class/net"); }

}  // namespace quorvel::platform
