/*
 * Converts RGBA to I420 in two ways: rgba_to_i420 runs one luma pass over all pixels, then one
 * chroma pass per pair of rows, while rgba_to_i420_scalar computes the same values block by block
 * as a reference. Both lay out the output through Planes and ignore the alpha byte.
 */
#include "capture/i420.h"

// An AVX2 copy beside the baseline one, picked at load time where the system
// supports that (ifunc); elsewhere the baseline build alone.
#if defined(__x86_64__) && defined(__linux__)
#define QUORVEL_VECTOR_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define QUORVEL_VECTOR_CLONES
#endif

namespace quorvel {
namespace {

// Every intermediate fits in 16 bits (|U|, |V| sums stay within 112 * 255),
// which lets the vectoriser work on 16-bit lanes. Two passes, each a simple
// loop over contiguous bytes, because one 2 x 2 loop does not vectorise.
QUORVEL_VECTOR_CLONES void y_pass(const std::uint8_t* __restrict rgba, std::size_t count,
                                                        std::uint8_t* __restrict y) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t r = rgba[i * 4];
    const std::uint16_t g = rgba[i * 4 + 1];
    const std::uint16_t b = rgba[i * 4 + 2];
    // The 16-bit cast is exact: the largest sum is 220 * 255 = 56100, and after >> 8 and + 16 the
    // result is at most 235.
    y[i] = static_cast<std::uint8_t>((static_cast<std::uint16_t>(66 * r + 129 * g + 25 * b) >> 8) + 16);
  }
}

QUORVEL_VECTOR_CLONES void uv_row(const std::uint8_t* __restrict top,
                                                        const std::uint8_t* __restrict bottom, std::size_t half_width,
                                                        std::uint8_t* __restrict u, std::uint8_t* __restrict v) {
  for (std::size_t i = 0; i < half_width; ++i) {
    const std::uint8_t* a = top + i * 8;
    const std::uint8_t* b = bottom + i * 8;
    // Rounded mean of the 2 x 2 block: samples 1, 2, 2 and 2 give (7 + 2) >> 2 = 2.
    const std::int16_t r = static_cast<std::int16_t>((a[0] + a[4] + b[0] + b[4] + 2) >> 2);
    const std::int16_t g = static_cast<std::int16_t>((a[1] + a[5] + b[1] + b[5] + 2) >> 2);
    const std::int16_t bl = static_cast<std::int16_t>((a[2] + a[6] + b[2] + b[6] + 2) >> 2);
    // A right shift of a negative sum rounds down, so pure red (255, 0, 0) gives U = (-9690 >> 8)
    // + 128 = 90 and V = (28560 >> 8) + 128 = 239.
    u[i] = static_cast<std::uint8_t>((static_cast<std::int16_t>(-38 * r - 74 * g + 112 * bl) >> 8) + 128);
    v[i] = static_cast<std::uint8_t>((static_cast<std::int16_t>(112 * r - 94 * g - 18 * bl) >> 8) + 128);
  }
}

// Offsets of the three planes in one buffer: Y at 0, U at w * h, V a quarter plane after U, so a 4
// x 2 picture puts U at 8 and V at 10.
struct Planes {
  std::size_t w, h;
  std::uint8_t* y;
  std::uint8_t* u;
  std::uint8_t* v;
  Planes(std::uint32_t width, std::uint32_t height, std::uint8_t* out)
      : w(width), h(height), y(out), u(out + w * h), v(u + (w / 2) * (h / 2)) {}
};

}  // namespace

void rgba_to_i420(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint8_t* out) {
  const Planes p(width, height, out);
  y_pass(rgba, p.w * p.h, p.y);
  // Chroma row j averages picture rows 2j and 2j + 1, whose bytes start w * 4 apart.
  for (std::size_t j = 0; j < p.h / 2; ++j) {
    const std::uint8_t* top = rgba + (2 * j) * p.w * 4;
    uv_row(top, top + p.w * 4, p.w / 2, p.u + j * (p.w / 2), p.v + j * (p.w / 2));
  }
}

void rgba_to_i420_scalar(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint8_t* out) {
  const Planes p(width, height, out);
  const std::size_t w = p.w, h = p.h;
  std::uint8_t *yp = p.y, *up = p.u, *vp = p.v;
  for (std::size_t j = 0; j < h / 2; ++j) {
    for (std::size_t i = 0; i < w / 2; ++i) {
      int sr = 0, sg = 0, sb = 0;
      for (std::size_t dy = 0; dy < 2; ++dy) {
        for (std::size_t dx = 0; dx < 2; ++dx) {
          const std::size_t x = 2 * i + dx;
          const std::size_t row = 2 * j + dy;
          const std::uint8_t* p = rgba + (row * w + x) * 4;
          const int r = p[0], g = p[1], b = p[2];
          // Luma is written as each block pixel is visited, so every pixel gets its Y exactly
          // once, in its own 2 x 2 block.
          yp[row * w + x] = static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b) >> 8) + 16);
          sr += r;
          sg += g;
          sb += b;
        }
      }
      const int r = (sr + 2) >> 2, g = (sg + 2) >> 2, b = (sb + 2) >> 2;
      up[j * (w / 2) + i] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b) >> 8) + 128);
      vp[j * (w / 2) + i] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b) >> 8) + 128);
    }
  }
}

}  // namespace quorvel
