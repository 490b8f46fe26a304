/*
 * Tests is_software_gl_renderer on renderer strings: CPU rasterizers count as software, while
 * hardware GPU names do not, even when they mention LLVM. An empty name is not software.
 */
#include <gtest/gtest.h>

#include "shell/render_backend.h"

namespace quorvel::shell {
namespace {

TEST(SoftwareGlRenderer, NamesOfCpuRenderersAndOfGpus) {
  const std::pair<const char*, bool> cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Mesa DRI Software Rasterizer", true},
      {"Google SwiftShader", true},
      {"Microsoft Basic Render Driver", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"", false},
  };
  for (const auto& [renderer, software] : cases) EXPECT_EQ(is_software_gl_renderer(renderer), software) << renderer;
}

}  // namespace
}  // namespace quorvel::shell
