// Adam7 interlacing: the seven passes, each a sub-image of every dx-th pixel
// of every dy-th row, starting at (x0, y0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace r1k {

struct Adam7Pass {
  uint32_t x0, y0, dx, dy;
};

inline constexpr Adam7Pass kAdam7Passes[7] = {
    {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2},
};

// Pixels per row and rows of a pass over a width x height image; a pass with
// either one zero holds no data at all.
constexpr uint32_t PassWidth(const Adam7Pass& p, uint32_t width) {
  return width > p.x0 ? static_cast<uint32_t>((uint64_t{width} - p.x0 + p.dx - 1) / p.dx) : 0;
}
constexpr uint32_t PassHeight(const Adam7Pass& p, uint32_t height) {
  return height > p.y0 ? static_cast<uint32_t>((uint64_t{height} - p.y0 + p.dy - 1) / p.dy) : 0;
}

// Copies one converted pass row (count pixels of `channels` samples each) to
// its places in the whole image, whose rows hold `width` pixels.
template <class Sample>
void ScatterPassRow(const Sample* row, uint32_t count, uint32_t channels, const Adam7Pass& pass,
                    uint32_t pass_row, Sample* image, uint32_t width) {
  const size_t y = size_t{pass.y0} + size_t{pass_row} * pass.dy;
  Sample* out = image + (y * width + pass.x0) * channels;
  const size_t step = size_t{pass.dx} * channels;
  for (uint32_t i = 0; i < count; ++i) {
    std::memcpy(out, row, channels * sizeof(Sample));
    out += step;
    row += channels;
  }
}

}  // namespace r1k
