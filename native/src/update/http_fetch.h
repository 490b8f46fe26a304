// One HTTP GET over libcurl with the updater's limits: allowed protocols (also
// on redirects), the most bytes an answer may hold, a time limit for the whole
// request and an end to stalled transfers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvel::update {

using ProgressFn = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// Takes each piece of an answer as it arrives; false ends the transfer.
using BodySink = std::function<bool(std::string_view)>;

struct HttpRequest {
  std::string url;
  const char* accept = nullptr;
  const char* protocols = "https";  // also applied to every redirect
  std::string ca_file;
  const ProgressFn* progress = nullptr;
  std::size_t max_bytes = 0;
  std::chrono::seconds time_limit{0};
  const BodySink* sink = nullptr;  // none: the body is collected in the response
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

Result<HttpResponse> http_get(const HttpRequest& req);

inline bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace quorvel::update
