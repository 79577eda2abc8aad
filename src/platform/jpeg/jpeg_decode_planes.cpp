#include "jpeg_decode_planes.h"

#include <algorithm>
#include <cstring>

#include "platform/system/large_buffer.h"

namespace r1k::jpeg_dec {

void AllocatePlane(Plane& plane) {
  if (plane.allocated) return;
  AssignZeros(plane.pix, size_t{plane.width} * plane.height);
  plane.allocated = true;
}

void StoreBlockRow(const int16_t* blocks, uint32_t count, uint32_t blockRow, const IdctTable& table,
                   Plane& plane) {
  const uint32_t top = blockRow * 8;
  if (top >= plane.height) return;
  const uint32_t rows = std::min<uint32_t>(8, plane.height - top);
  const uint32_t inside = std::min<uint32_t>(count, (plane.width + 7) / 8);
  uint8_t* line = plane.pix.data() + static_cast<size_t>(top) * plane.width;
  // Whole blocks two at a time.
  const uint32_t whole = rows == 8 ? std::min<uint32_t>(count, plane.width / 8) : 0;
  uint32_t b = 0;
  for (; b + 1 < whole; b += 2) {
    const int16_t* coef = blocks + static_cast<size_t>(b) * 64;
    InverseDctPair(coef, coef + 64, table, line + b * 8, line + b * 8 + 8, plane.width);
  }
  for (; b < inside; ++b) {
    const int16_t* coef = blocks + static_cast<size_t>(b) * 64;
    const uint32_t left = b * 8;
    const uint32_t cols = std::min<uint32_t>(8, plane.width - left);
    if (rows == 8 && cols == 8) {
      InverseDct(coef, table, line + left, plane.width);
      continue;
    }
    uint8_t block[64];
    InverseDct(coef, table, block, 8);
    for (uint32_t r = 0; r < rows; ++r)
      std::memcpy(line + static_cast<size_t>(r) * plane.width + left, block + 8 * r, cols);
  }
}

}  // namespace r1k::jpeg_dec
