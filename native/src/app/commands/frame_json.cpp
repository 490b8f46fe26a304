#include "app/commands/frame_json.h"

#include <array>
#include <charconv>
#include <cstring>

namespace quorvel::commands {
namespace {

// "0," .. "255," for every byte value, and each one's length.
struct ByteTexts {
  std::array<std::array<char, 4>, 256> text{};
  std::array<std::uint8_t, 256> length{};
  ByteTexts() {
    for (int v = 0; v < 256; ++v) {
      auto [end, ec] = std::to_chars(text[v].data(), text[v].data() + 3, v);
      (void)ec;
      *end = ',';
      length[v] = static_cast<std::uint8_t>(end - text[v].data() + 1);
    }
  }
};

const ByteTexts& byte_texts() {
  static const ByteTexts table;
  return table;
}

void append_number(std::string& out, std::uint64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

// Everything before "data" (or "seq"), which both forms share.
void append_head(std::string& out, const HostFrame& f) {
  out += "{\"width\":";
  append_number(out, f.width);
  out += ",\"height\":";
  append_number(out, f.height);
  out += ",\"codec\":\"";
  out += f.codec;  // "h264" or "jpeg": nothing to escape
  out += f.keyframe ? "\",\"keyframe\":true," : "\",\"keyframe\":false,";
}

void append_tail(std::string& out, const HostFrame& f) {
  out += "\"seq\":";
  append_number(out, f.seq);
  out += '}';
}

}  // namespace

std::string host_frame_ready_json(const HostFrame& frame) {
  std::string out;
  out.reserve(96);
  append_head(out, frame);
  append_tail(out, frame);
  return out;
}

std::string host_frame_answer_json(const HostFrame& frame) {
  const ByteTexts& t = byte_texts();
  std::string out;
  append_head(out, frame);
  const std::size_t head = out.size();
  // At most four characters per byte; the string is cut to size at the end.
  out.resize(head + 8 + frame.data.size() * 4 + 32);
  char* p = out.data() + head;
  std::memcpy(p, "\"data\":[", 8);
  p += 8;
  for (std::uint8_t b : frame.data) {
    std::memcpy(p, t.text[b].data(), 4);
    p += t.length[b];
  }
  if (!frame.data.empty()) --p;  // the last comma
  *p++ = ']';
  *p++ = ',';
  out.resize(static_cast<std::size_t>(p - out.data()));
  append_tail(out, frame);
  return out;
}

}  // namespace quorvel::commands
