// A URL parser that follows the WHATWG URL Standard: special schemes (http,
// https, ws, wss, ftp, file) with their hosts, IPv4 and IPv6 addresses and
// international domain names, and non-special schemes with opaque hosts or
// opaque paths. Input and output are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorvel::net {

struct Url {
  std::string scheme;  // lower-case, without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: domain, dotted IPv4, "[v6]" or opaque; may be ""
  std::optional<std::uint16_t> port;  // absent for the scheme's default port
  bool has_opaque_path = false;
  std::vector<std::string> path;  // segments; with an opaque path, its one text
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  std::string href() const;
  // The parts as the web platform's URL object shows them.
  std::string protocol() const { return scheme + ":"; }
  std::string host_and_port() const;
  std::string hostname() const { return host.value_or(""); }
  std::string port_text() const { return port ? std::to_string(*port) : ""; }
  std::string pathname() const;
  std::string search() const { return query && !query->empty() ? "?" + *query : ""; }
  std::string hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }
};

// Parses `input` against `base` (none: the input must be an absolute URL).
// Errors are short texts such as "relative URL without a base" or "empty host".
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace quorvel::net
