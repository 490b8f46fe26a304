/*
 * Parses URL text into a Url with a single-pass state machine in parse_url. Each loop step reads
 * one byte, or the end marker, and the current State decides what to buffer, which Url field to
 * fill and which State comes next; a state often steps p back so the same character is read again
 * in the new state. Host text goes through parse_host, which picks bracketed IPv6, an opaque host
 * or a domain, and a domain ending in a number is parsed as IPv4. Userinfo, path, query and
 * fragment text is percent-encoded with append_encoded, using the set the state chooses, and Url's
 * accessors rebuild href and the single parts from the parsed fields.
 */
#include "net/url.h"

#include <array>
#include <cstddef>

#include "common/json_util.h"
#include "platform/platform.h"

namespace quorvel::net {
namespace {

// The character readers return this past either end of the input, so states can compare it with
// characters without a separate bounds check. It never equals a real byte, because bytes are read
// as unsigned char (0–255).
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only meaningful after is_hex or is_digit. OR-ing 0x20 folds 'A'–'F' onto 'a'–'f', so 'B' gives
// 11. Decimal and octal digits take the first branch, which lets parse_ipv4_number use it for
// every radix.
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
// ASCII only: bytes outside 'A'–'Z', including UTF-8 lead and continuation bytes, pass through
// unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The port state drops a port equal to this so that href omits it. 'file' and non-special schemes
// have no default, so every explicit port is kept for them.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// --- percent-encoding -------------------------------------------------------

enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// The sets nest. Anything outside printable ASCII (below 0x20 or above 0x7E, which covers DEL and
// every UTF-8 byte) is always encoded. kSpecialQuery adds the apostrophe to kQuery, kPath adds
// '?', '`', '{' and '}' to kQuery, and kUserinfo adds its own characters to kPath through the
// fallthrough. kC0Control therefore encodes only the non-printable bytes.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kSpecialQuery:
      if (c == '\'') return true;
      [[fallthrough]];
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kUserinfo:
      if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|')
        return true;
      [[fallthrough]];
    case EncodeSet::kPath:
      return in_set(c, EncodeSet::kQuery) || c == '?' || c == '`' || c == '{' || c == '}';
  }
  // Reached only for a value outside the enum, which is then treated as needing encoding.
  return true;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!in_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  out += '%';
  // High nibble first, in upper-case hex: a space (0x20) becomes '%20' and byte 0xE9 becomes
  // '%E9'.
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is copied as is, so '%zz' and a trailing '%4' survive.
    // A decoded '%25' yields '%', and it is not decoded again because i skips both digits.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// --- hosts ------------------------------------------------------------------

bool is_forbidden_host_char(unsigned char c) {
  // Used on opaque hosts of non-special schemes, where '%' is allowed because those hosts stay
  // percent-encoded.
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_char(unsigned char c) {
  // Domains are checked after percent-decoding and IDNA conversion, so '%', every C0 control and
  // DEL are rejected here as well as the host characters.
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// An IPv4 number: decimal, octal with a leading 0, or hex with 0x. Values are
// capped so that a long run of digits cannot overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part, such as the one between two adjacent dots, is not a number, so '1..2' fails in
  // parse_ipv4.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // '0x' alone leaves s empty and yields 0. A lone '0' stays decimal because the octal prefix
  // needs at least two characters.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : s) {
    bool ok = radix == 16 ? is_hex(c) : radix == 10 ? is_digit(c) : (c >= '0' && c <= '7');
    if (!ok) return std::nullopt;
    // Once the value reaches 2^40, further digits are still checked but no longer added. Any such
    // value already exceeds the IPv4 limit of 2^32 − 1, so parse_ipv4 still rejects it, and value
    // * 16 + 15 stays below 2^45 and cannot overflow.
    if (value < (1ULL << 40)) value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(hex_value(c));
  }
  return value;
}

// Always returns at least one part, as views into s. A trailing dot yields a final empty part:
// 'a.b.' gives {'a','b',''} and '' gives {''}.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a special host must be parsed as IPv4. One trailing dot is ignored, then the
// last label counts if it is all decimal digits or a valid decimal, octal or hex number:
// 'example.0x1f' counts, 'example.com' does not.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    // Only an empty domain reaches this, and it has no label to test.
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  // One trailing dot is dropped, as in ends_in_number, so '1.2.3.4.' parses.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return err("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return err("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return err("invalid IPv4 address");
  // The last number fills every byte the others leave. With n numbers it must stay below
  // 2^(8·(5−n)): 2^32 for one number and 2^16 for three, so '1.2.65535' is accepted and becomes
  // 1.2.255.255.
  if (numbers.back() >= (1ULL << (8 * (5 - numbers.size())))) return err("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  // Leading numbers are single bytes taken from the top: index 0 shifts by 24, index 1 by 16,
  // index 2 by 8. E.g. '0x7f.1' gives 127·2^24 + 1, printed as 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// Reads up to eight 16-bit pieces. compress records the piece index where '::' appeared, so the
// pieces after it can be moved to the end, and a dotted IPv4 tail fills two pieces.
Result<std::string> parse_ipv6(std::string_view in) {
  const Error fail = err("invalid IPv6 address");
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  auto c = [&](std::size_t at) -> int { return at < in.size() ? static_cast<unsigned char>(in[at]) : kEof; };
  // A leading ':' is valid only as '::'. It reserves piece 0 as zero, so piece and compress both
  // become 1.
  if (c(p) == ':') {
    if (c(p + 1) != ':') return fail;
    p += 2;
    compress = ++piece;
  }
  while (c(p) != kEof) {
    if (piece == 8) return fail;
    if (c(p) == ':') {
      if (compress) return fail;
      ++p;
      // The '::' reserves one zero piece: piece advances before compress records it, so in '1::2'
      // the 2 is stored at piece 2, not piece 1.
      compress = ++piece;
      continue;
    }
    int value = 0, length = 0;
    // At most four hex digits form a piece. A fifth leaves c(p) on a hex digit, which fails in the
    // last else branch.
    while (length < 4 && is_hex(c(p))) {
      value = value * 16 + hex_value(c(p));
      ++p;
      ++length;
    }
    // A '.' means the digits just read start an embedded IPv4 address. p steps back over them so
    // they are read again as decimal.
    if (c(p) == '.') {
      if (length == 0) return fail;
      p -= static_cast<std::size_t>(length);
      // The IPv4 tail takes two pieces, so it must start at piece 6 or earlier.
      if (piece > 6) return fail;
      int numbers_seen = 0;
      while (c(p) != kEof) {
        int v4 = -1;
        if (numbers_seen > 0) {
          if (c(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return fail;
        }
        if (!is_digit(c(p))) return fail;
        while (is_digit(c(p))) {
          int n = c(p) - '0';
          // Leading zeros are refused: once v4 is 0, another digit fails, so '01' fails while '0'
          // and '10' pass.
          if (v4 < 0)
            v4 = n;
          else if (v4 == 0)
            return fail;
          else
            v4 = v4 * 10 + n;
          if (v4 > 255) return fail;
          ++p;
        }
        address[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail;
      // The IPv4 tail must end the input, so the loop stops here and skips the piece store below.
      break;
    } else if (c(p) == ':') {
      ++p;
      // A single ':' after a piece must be followed by more text, so a trailing ':' fails.
      if (c(p) == kEof) return fail;
    } else if (c(p) != kEof) {
      return fail;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces written after '::' to the end of the array, last one first, leaving zeros
    // in the gap. For '1::2', compress is 2 and piece is 3, so swaps is 1 and pieces 2 and 7 trade
    // places, giving 1:0:0:0:0:0:0:2.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(*compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without '::', exactly eight pieces are needed.
    return fail;
  }
  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    // The piece before best already ended with ':', so one more ':' makes '::'. At index 0 no
    // separator precedes it, so both colons are written. ignore0 then skips the rest of the zero
    // run, and a run that reaches piece 7 ends the text with '::'.
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hex;
    // Digits are prepended from the lowest nibble until the rest fits in one digit, so leading
    // zeros drop: 0x00ab prints 'ab' and 0 prints '0'.
    for (unsigned v = address[static_cast<std::size_t>(i)];; v >>= 4) {
      hex.insert(hex.begin(), kHex[v & 15]);
      if (v < 16) break;
    }
    out += hex;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// UTS #46 processing with the URL Standard's flags: no hyphen checks, no DNS
// length checks, non-transitional, bidi and joiner rules on.
Result<std::string> domain_to_ascii(const std::string& domain) {
  // ASCII-only domains with no label starting with 'xn--', in any case, are only lower-cased. Any
  // other domain goes to platform::idna_to_ascii, and a failed conversion becomes an error.
  bool fast = true;
  for (char c : domain) fast = fast && static_cast<unsigned char>(c) < 0x80;
  if (fast) {
    for (auto label : split_dots(domain))
      if (label.size() >= 4 && iequals(label.substr(0, 4), "xn--")) fast = false;
  }
  if (fast) return ascii_lower(domain);

  auto ascii = platform::idna_to_ascii(domain);
  if (!ascii) return err("invalid international domain name");
  return *ascii;
}

// Handles three kinds of host. Bracketed text is IPv6. For non-special schemes the host is opaque
// and kept as written, with only non-printable bytes encoded. For special schemes it is
// percent-decoded, converted to ASCII and, when its last label is numeric, parsed as IPv4.
Result<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input[0] == '[') {
    // The brackets are stripped before parse_ipv6, which adds them back when it serialises the
    // address.
    if (input.back() != ']') return err("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    std::string out;
    for (unsigned char c : input) {
      if (is_forbidden_host_char(c)) return err("invalid domain character");
      append_encoded(out, c, EncodeSet::kC0Control);
    }
    return out;
  }
  std::string domain = percent_decode(input);
  if (!is_valid_utf8(domain)) return err("invalid international domain name");
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ascii.value().empty()) return err("empty host");
  for (unsigned char c : ascii.value())
    if (is_forbidden_domain_char(c)) return err("invalid domain character");
  if (ends_in_number(ascii.value())) return parse_ipv4(ascii.value());
  return ascii;
}

// --- paths ------------------------------------------------------------------

bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
// '%2e' is an encoded dot, matched in either case. Path buffers hold encoded text, and '%' passes
// through encoding unchanged, so these forms reach the checks as typed.
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}
bool is_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool is_normalized_drive_letter(std::string_view s) { return is_drive_letter(s) && s[1] == ':'; }
// True when the text starts with a drive letter such as 'C:' or 'c|' that stands alone or is
// followed by a separator, so 'C:/x' counts but 'C:x' does not.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Drops the last segment for '..' and for relative references. A file URL whose only segment is a
// normalised drive letter such as 'C:' keeps it, so '..' cannot climb above the drive.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Each loop step runs one state. A state that hands the current character to another decrements p,
// so that character is read again.
enum class State {
  kSchemeStart, kScheme, kNoScheme, kSpecialRelativeOrAuthority, kPathOrAuthority, kRelative, kRelativeSlash,
  kSpecialAuthoritySlashes, kSpecialAuthorityIgnoreSlashes, kAuthority, kHost, kPort, kFile, kFileSlash,
  kFileHost, kPathStart, kPath, kOpaquePath, kQuery, kFragment,
};

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::host_and_port() const {
  if (!host) return "";
  return port ? *host + ":" + std::to_string(*port) : *host;
}

std::string Url::pathname() const {
  // An opaque path is one text. Otherwise each segment gets a leading '/', so {'a','b'} gives
  // '/a/b' and {''} gives '/'.
  if (has_opaque_path) return path.empty() ? "" : path[0];
  std::string out;
  for (const auto& seg : path) out += "/" + seg;
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host_and_port();
  } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<Url> parse_url(std::string_view raw, const Url* base) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
  while (!raw.empty() && is_c0_or_space(static_cast<unsigned char>(raw.front()))) raw.remove_prefix(1);
  while (!raw.empty() && is_c0_or_space(static_cast<unsigned char>(raw.back()))) raw.remove_suffix(1);
  // Tabs, CR and LF are removed everywhere. Every state reads this filtered copy.
  std::string in;
  for (char ch : raw)
    if (ch != '\t' && ch != '\n' && ch != '\r') in += ch;

  Url url;
  State state = State::kSchemeStart;
  std::string buffer;
  // at_sign_seen marks an '@' already met in the authority. inside_brackets stops the colons of an
  // IPv6 literal from starting the port. password_token_seen marks the first ':' of the userinfo.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto size = static_cast<std::ptrdiff_t>(in.size());
  // Outside [0, size) this returns kEof, so states can look one ahead and parsing can restart from
  // -1.
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < size ? static_cast<unsigned char>(in[static_cast<std::size_t>(i)]) : kEof;
  };
  auto rest = [&](std::ptrdiff_t i) -> std::string_view {
    return i < size ? std::string_view(in).substr(static_cast<std::size_t>(i)) : std::string_view();
  };

  // The loop runs one extra step with c == kEof at p == size so each state can finish. States move
  // p back or forward as they need.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    // Recomputed on every step because the scheme is set partway through the parse.
    const bool special = url.is_special();
    const bool slashy = c == '/' || (special && c == '\\');
    const bool ends_host = c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\');
    switch (state) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          buffer += lower(static_cast<char>(c));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::exchange(buffer, "");
          if (url.scheme == "file") {
            state = State::kFile;
          } else if (url.is_special() && base && base->scheme == url.scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::kPathOrAuthority;
            // The first '/' is used up here. kPathOrAuthority then checks for a second one.
            ++p;
          } else {
            // With no '/' after a non-special scheme, the rest is an opaque path such as
            // 'mailto:x@y', kept in path[0].
            url.has_opaque_path = true;
            url.path = {""};
            state = State::kOpaquePath;
          }
        } else {
          buffer.clear();
          state = State::kNoScheme;
          // The text was not a scheme. The buffer is dropped and parsing restarts from the first
          // character; p is set to -1 because the loop's ++p runs next.
          p = -1;
        }
        break;

      case State::kNoScheme:
        // Relative input needs a base. A base with an opaque path only takes a reference that
        // starts with '#'.
        if (!base || (base->has_opaque_path && c != '#')) return err("relative URL without a base");
        if (base->has_opaque_path) {
          url.scheme = base->scheme;
          url.has_opaque_path = true;
          url.path = base->path;
          url.query = base->query;
          // The '#' read here is used up, so only the text after it goes into the fragment.
          url.fragment = "";
          state = State::kFragment;
        } else {
          state = base->scheme == "file" ? State::kFile : State::kRelative;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        // Two slashes start an authority. Anything else is resolved against the base.
        if (c == '/' && at(p + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        url.scheme = base->scheme;
        if (url.is_special() ? (c == '/' || c == '\\') : c == '/') {
          state = State::kRelativeSlash;
        } else {
          // With no leading slash, the base's authority, path and query are inherited. '?'
          // replaces the query and '#' keeps it. Other text drops the base's last segment before
          // the new path is added, so 'c' against '/a/b' gives '/a/c'. Empty input gives the base
          // without its fragment.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          // A single slash keeps the base's authority but not its path, so '/x' replaces the whole
          // path.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        // Skips '//' when present; otherwise the character is read again.
        // kSpecialAuthorityIgnoreSlashes then accepts any number of slashes and backslashes, so
        // 'http:example.com' still finds its host.
        if (c == '/' && at(p + 1) == '/')
          ++p;
        else
          --p;
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          // A later '@' means the previous one belonged to the userinfo, so it is kept as '%40':
          // 'a@b@host' gives username 'a%40b'.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (unsigned char b : buffer) {
            // Only the first ':' across all userinfo pieces splits username from password. Later
            // ones are encoded into the password, so 'u:p:q@h' gives password 'p%3Aq'.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, b, EncodeSet::kUserinfo);
          }
          buffer.clear();
        } else if (ends_host) {
          if (at_sign_seen && buffer.empty()) return err("empty host");
          // Rewinds to the first character after the last '@', or to the start of the authority,
          // so kHost scans the host and port again. The +1 offsets the loop's ++p.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kHost:
        // Only a ':' outside brackets starts the port, so the colons in '[::1]:8080' don't split
        // the host.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return err("empty host");
          auto host = parse_host(buffer, special);
          if (!host) return err(host.error());
          url.host = std::move(host).value();
          buffer.clear();
          state = State::kPort;
        } else if (ends_host) {
          --p;
          if (special && buffer.empty()) return err("empty host");
          auto host = parse_host(buffer, special);
          if (!host) return err(host.error());
          url.host = std::move(host).value();
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPort:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (ends_host) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              // Checking after every digit stops long digit runs from overflowing: '65536' fails
              // on its last digit.
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return err("invalid port number");
            }
            auto def = default_port(url.scheme);
            if (def && *def == port)
              url.port.reset();
            else
              url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          return err("invalid port number");
        }
        break;

      case State::kFile:
        url.scheme = "file";
        // A file URL always gets a host, which stays empty unless a later state sets it.
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base && base->scheme == "file") {
          // Without a slash, a file reference is resolved against a file base as kRelative does. A
          // reference that starts with a drive letter replaces the whole path instead of only the
          // last segment.
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            if (!starts_with_drive_letter(rest(p)))
              shorten_path(url);
            else
              url.path.clear();
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_drive_letter(rest(p)) && !base->path.empty() &&
                is_normalized_drive_letter(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          // The buffer is not cleared. kPath reads the separator again and pushes it as a segment,
          // turning 'C|' into 'C:'.
          if (is_drive_letter(buffer)) {
            state = State::kPath;  // the buffer becomes the first path segment
          } else if (buffer.empty()) {
            url.host = "";
            state = State::kPathStart;
          } else {
            auto host = parse_host(buffer, true);
            if (!host) return err(host.error());
            url.host = host.value() == "localhost" ? "" : std::move(host).value();
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPathStart:
        // For special URLs, one leading slash or backslash is used up here and kPath handles the
        // rest. Non-special URLs may have an empty path followed directly by a query or fragment.
        if (special) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment = "";
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath:
        // Each separator closes a segment. '..' removes the last one and '.' adds none. When the
        // closing character is not a slash, both still add an empty segment so the path ends in
        // '/': '/a/b/..' gives '/a/'.
        if (c == kEof || slashy || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slashy) url.path.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slashy) url.path.emplace_back();
          } else {
            // A drive letter as the first file segment is normalised, 'c|' to 'c:'.
            if (url.scheme == "file" && url.path.empty() && is_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::kPath);
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment = "";
          state = State::kFragment;
        } else if (c == ' ') {
          // 'a b?c' keeps 'a b', while 'a ?c' stores 'a%20'.
          int next = at(p + 1);
          url.path[0] += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          append_encoded(url.path[0], static_cast<unsigned char>(c), EncodeSet::kC0Control);
        }
        break;

      case State::kQuery:
        // The query is buffered as typed and encoded in one pass at '#' or at the end. Special
        // schemes also encode the apostrophe.
        if (c == '#' || c == kEof) {
          for (unsigned char b : buffer)
            append_encoded(*url.query, b, special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kFragment:
        if (c != kEof) append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::kFragment);
        break;
    }
    // A state that stepped p back at the end of input runs again before this test lets the loop
    // stop.
    if (c == kEof && p >= size) break;
  }
  return url;
}

}  // namespace quorvel::net
