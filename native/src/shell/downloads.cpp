/*
 * Turns a page's suggested file name into a plain one and finds a path for it in a folder that no
 * existing file uses.
 */
#include "shell/downloads.h"

namespace quorvel::shell {

std::string plain_download_name(std::string_view suggested) {
  auto cut = suggested.find_last_of("/\\");
  // Only the text after the last slash or backslash is kept, so ../../a.txt gives a.txt.
  if (cut != std::string_view::npos) suggested = suggested.substr(cut + 1);
  std::string name;
  for (char c : suggested) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) continue;
    name += c;
  }
  // Leading and trailing blanks and dots make names the desktop hides or mangles.
  auto first = name.find_first_not_of(" .");
  if (first == std::string::npos) return "download";
  name = name.substr(first);
  // " .bashrc " becomes bashrc; since first was found, find_last_not_of cannot return npos here.
  name.erase(name.find_last_not_of(" .") + 1);
  return name;
}

std::filesystem::path unique_download_path(const std::filesystem::path& dir, const std::string& name,
                                           const std::function<bool(const std::filesystem::path&)>& exists) {
  std::filesystem::path candidate = dir / name;
  if (!exists(candidate)) return candidate;
  std::string stem = name;
  std::string ext;
  // A dot at position 0 does not start an extension: .env becomes .env (1), while report.tar.gz
  // becomes report.tar (1).gz.
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  // The loop ends only when exists reports a free name.
  for (int n = 1;; ++n) {
    candidate = dir / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!exists(candidate)) return candidate;
  }
}

}  // namespace quorvel::shell
