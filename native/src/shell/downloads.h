// Where a page's download lands: a plain file name in the download folder,
// never overwriting a file that is there.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quorvel::shell {

// The last path component with control characters removed; "download" when
// nothing usable is left ("", ".", "..").
std::string plain_download_name(std::string_view suggested);

// dir/name, or dir/"stem (1).ext", "stem (2).ext", ... for the first free one.
std::filesystem::path unique_download_path(const std::filesystem::path& dir, const std::string& name,
                                           const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace quorvel::shell
