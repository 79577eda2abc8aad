// From samples to quantised coefficients, one MCU row at a time.
#pragma once

#include <cstdint>

#include "jpeg_encode_samples.h"
#include "jpeg_fdct.h"

namespace r1k::jpeg_enc {

// Transforms and quantises every block of a filled strip in coding order
// (per MCU: Y top-left, top-right, bottom-left, bottom-right, Cb, Cr; or the
// single Y block of grey). Writes 64 zig-zag coefficients and one AC mask per
// block: geometry.BlocksPerMcuRow() of each.
void TransformMcuRow(const SampleStrip& strip, const McuGeometry& geometry,
                     const Quantiser& luma, const Quantiser& chroma,
                     int16_t* coefficients, uint64_t* acMasks);

}  // namespace r1k::jpeg_enc
