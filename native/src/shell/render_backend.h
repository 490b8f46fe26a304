#pragma once

#include <string_view>

namespace quorvel::shell {

// True for an OpenGL renderer that draws on the CPU (Mesa's llvmpipe and
// softpipe, SwiftShader, Windows' basic render driver): no GPU behind it.
bool is_software_gl_renderer(std::string_view renderer);

}  // namespace quorvel::shell
