// From samples to quantised coefficients, a few MCUs at a time.
#pragma once

#include <cstdint>

#include "jpeg_encode_samples.h"
#include "jpeg_fdct.h"

namespace r1k::jpeg_enc {

// Transforms and quantises the blocks of the MCUs in columns [firstCol,
// endCol) of a filled strip in coding order (per MCU: Y top-left,
// top-right, bottom-left, bottom-right, Cb, Cr; or the single Y block of
// grey). Writes 64 zig-zag coefficients and one AC mask per block:
// (endCol - firstCol) * geometry.blocksPerMcu of each.
void TransformMcus(const SampleStrip& strip, const McuGeometry& geometry, const Quantiser& luma,
                   const Quantiser& chroma, uint32_t firstCol, uint32_t endCol,
                   int16_t* coefficients, uint64_t* acMasks);

}  // namespace r1k::jpeg_enc
