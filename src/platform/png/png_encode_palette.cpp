/*
 * Splits a palette into its colour bytes and a shortened list of alphas.
 */
#include "png_encode_palette.h"

namespace r1k {

PngPaletteChunks BuildPngPaletteChunks(const std::vector<PaletteEntry>& palette) {
  PngPaletteChunks chunks;
  chunks.plte.reserve(palette.size() * 3);
  size_t alphaEntries = 0;
  for (size_t i = 0; i < palette.size(); ++i) {
    const PaletteEntry& e = palette[i];
    chunks.plte.insert(chunks.plte.end(), {e.r, e.g, e.b});
    // Alphas 255, 0, 255 leave alphaEntries at 2, so trns becomes 255, 0.
    if (e.a != 255) alphaEntries = i + 1;
  }
  for (size_t i = 0; i < alphaEntries; ++i) chunks.trns.push_back(palette[i].a);
  return chunks;
}

}  // namespace r1k
