/*
 * Tells whether an OpenGL renderer string names a CPU rasterizer, by lower-casing it and searching
 * it for any of five known names.
 */
#include "shell/render_backend.h"

#include <array>
#include <string>

namespace quorvel::shell {

bool is_software_gl_renderer(std::string_view renderer) {
  static constexpr std::array<std::string_view, 5> kSoftware = {"llvmpipe", "softpipe", "software rasterizer",
                                                                 "swiftshader", "microsoft basic render"};
  std::string lower(renderer);
  // Only ASCII letters are lowered, so "Mesa LLVMpipe" becomes "mesa llvmpipe" and matches.
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (std::string_view name : kSoftware) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

}  // namespace quorvel::shell
