// The PLTE and tRNS chunk data of an indexed image.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/image/image.h"

namespace r1k {

struct PngPaletteChunks {
  std::vector<uint8_t> plte;  // R, G, B of every entry
  // The alpha of the entries up to and including the last one that is not
  // fully opaque; empty when every entry is opaque (no tRNS chunk then).
  std::vector<uint8_t> trns;
};

PngPaletteChunks BuildPngPaletteChunks(const std::vector<PaletteEntry>& palette);

}  // namespace r1k
