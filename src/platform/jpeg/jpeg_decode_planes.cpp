/*
 * Runs the inverse DCT over rows of coefficient blocks and cuts the result to the plane's real
 * size. Both outputs share one transform routine: StoreBlockRow aims it at the plane, which must
 * be allocated first, and EmitBlockRow at a strip handed to the sink.
 */
#include "jpeg_decode_planes.h"

#include <algorithm>
#include <cstring>

#include "platform/system/large_buffer.h"

namespace r1k::jpeg_dec {

// The flag is set last, so a throwing allocation leaves the plane unallocated; a repeated call
// keeps the samples already stored.
void AllocatePlane(Plane& plane) {
  if (plane.allocated) return;
  AssignZeros(plane.pix, size_t{plane.width} * plane.height);
  plane.allocated = true;
}

void AllocatePlaneFor(SampleOutput& out, int component) {
  if (out.sink == nullptr) AllocatePlane((*out.planes)[component]);
}

namespace {

// The `rows` (1 to 8) top rows of a block row `width` samples wide at
// `line`, rows `stride` apart.
void TransformBlockRow(const int16_t* blocks, uint32_t count, const IdctTable& table,
                       uint32_t width, uint32_t rows, uint8_t* line, size_t stride) {
  // Width 20 with 8 rows and 3 blocks gives inside 3 and whole 2: one pair, then a last block cut
  // to 4 columns.
  const uint32_t inside = std::min<uint32_t>(count, (width + 7) / 8);
  // Whole blocks two at a time.
  const uint32_t whole = rows == 8 ? std::min<uint32_t>(count, width / 8) : 0;
  uint32_t b = 0;
  for (; b + 1 < whole; b += 2) {
    const int16_t* coef = blocks + static_cast<size_t>(b) * 64;
    InverseDctPair(coef, coef + 64, table, line + b * 8, line + b * 8 + 8, stride);
  }
  for (; b < inside; ++b) {
    const int16_t* coef = blocks + static_cast<size_t>(b) * 64;
    const uint32_t left = b * 8;
    const uint32_t cols = std::min<uint32_t>(8, width - left);
    if (rows == 8 && cols == 8) {
      InverseDct(coef, table, line + left, stride);
      continue;
    }
    // The transform writes a full 8x8 block, which would overrun the edge, so it goes through a
    // local copy.
    uint8_t block[64];
    InverseDct(coef, table, block, 8);
    for (uint32_t r = 0; r < rows; ++r)
      std::memcpy(line + static_cast<size_t>(r) * stride + left, block + 8 * r, cols);
  }
}

}  // namespace

void StoreBlockRow(const int16_t* blocks, uint32_t count, uint32_t blockRow, const IdctTable& table,
                   Plane& plane) {
  // With height 20, block row 2 keeps 4 rows and block row 3 is skipped.
  const uint32_t top = blockRow * 8;
  if (top >= plane.height) return;
  const uint32_t rows = std::min<uint32_t>(8, plane.height - top);
  TransformBlockRow(blocks, count, table, plane.width, rows,
                    plane.pix.data() + static_cast<size_t>(top) * plane.width, plane.width);
}

void EmitBlockRow(const int16_t* blocks, uint32_t count, uint32_t blockRow, const IdctTable& table,
                  int component, SampleOutput& out, uint8_t* strip) {
  const Plane& plane = (*out.planes)[component];
  if (out.sink == nullptr) {
    StoreBlockRow(blocks, count, blockRow, table, (*out.planes)[component]);
    return;
  }
  const uint32_t top = blockRow * 8;
  if (top >= plane.height) return;
  const uint32_t rows = std::min<uint32_t>(8, plane.height - top);
  // Only the plane's sizes are used here, as its pix stays empty.
  TransformBlockRow(blocks, count, table, plane.width, rows, strip, plane.width);
  out.sink->TakeRows(component, top, rows, strip, plane.width);
}

}  // namespace r1k::jpeg_dec
