// Component sample planes and the step that turns rows of coefficient
// blocks into their samples.
#pragma once

#include <cstdint>
#include <vector>

#include "jpeg_idct.h"

namespace r1k::jpeg_dec {

// One component's samples, exactly width x height (no block padding).
struct Plane {
  uint32_t width = 0;
  uint32_t height = 0;
  bool allocated = false;
  std::vector<uint8_t> pix;
};

// Gives the plane its width x height samples, once (may throw bad_alloc).
void AllocatePlane(Plane& plane);

// Transforms `count` consecutive blocks (64 coefficients each, natural
// order) forming block row `blockRow` of a plane, starting at block column
// 0. Blocks wholly outside the plane are skipped; blocks on its right or
// bottom edge are cut.
void StoreBlockRow(const int16_t* blocks, uint32_t count, uint32_t blockRow, const IdctTable& table,
                   Plane& plane);

}  // namespace r1k::jpeg_dec
