#include "common/json_util.h"

#include <charconv>
#include <cstdio>
#include <set>
#include <vector>

namespace quorvel {
namespace {

// Builds the DOM like the library's own parser while refusing repeated keys.
class StrictSax : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  StrictSax(Json& root, std::size_t max_depth) : Base(root, /*allow_exceptions=*/false), max_depth_(max_depth) {}

  bool start_object(std::size_t n) {
    if (!enter()) return false;
    keys_.emplace_back();
    return Base::start_object(n);
  }
  bool end_object() {
    keys_.pop_back();
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool key(std::string& k) {
    if (!keys_.back().insert(k).second) {
      error = "duplicate field `" + k + "`";
      return false;
    }
    return Base::key(k);
  }
  bool parse_error(std::size_t pos, const std::string& token, const nlohmann::detail::exception& ex) {
    error = ex.what();
    return Base::parse_error(pos, token, ex);
  }

  std::string error;

 private:
  bool enter() {
    if (++depth_ <= max_depth_) return true;
    error = "JSON nested deeper than " + std::to_string(max_depth_) + " levels";
    return false;
  }

  std::size_t max_depth_;
  std::size_t depth_ = 0;
  std::vector<std::set<std::string>> keys_;
};

// The text in double quotes with backslash escapes for quotes, backslashes and
// control characters; other characters stay as they are. Bytes that are not
// UTF-8 (possible only in values built in code) become U+FFFD.
std::string quote_debug(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size() || !is_valid_utf8(s.substr(i, len))) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // Only one- and two-byte characters can be control characters.
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) << 6 | (s[i + 1] & 0x3F) : 0x800;
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  return out + "\"";
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text, JsonLimits limits) {
  if (text.size() > limits.max_bytes) {
    return err("JSON text of " + std::to_string(text.size()) + " bytes is longer than " +
               std::to_string(limits.max_bytes) + " bytes");
  }
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return err("expected value at line 1 column 1 (byte-order mark)");
  }
  Json root;
  StrictSax sax(root, limits.max_depth);
  bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (!ok || root.is_discarded()) {
    return err(sax.error.empty() ? std::string("invalid JSON") : sax.error);
  }
  return root;
}

std::string to_pretty_json(const OrderedJson& value) { return value.dump(2); }

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: {
      char buf[400];
      double d = value.get<double>();
      auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
      std::string s(buf, res.ptr);
      if (s.find('.') == std::string::npos && s.find("inf") == std::string::npos &&
          s.find("nan") == std::string::npos) {
        s += ".0";
      }
      return "floating point `" + s + "`";
    }
    case Json::value_t::string:
      return "string " + quote_debug(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace quorvel
