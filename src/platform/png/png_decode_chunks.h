// The chunk layer of the decoder: walks the chunks in order, checks each
// critical chunk on its own (one check per chunk type) and their order, and
// collects what the image data need to be decoded.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/image/image.h"
#include "platform/image/result.h"
#include "png_decode_header.h"

namespace r1k {

// The colour that tRNS marks fully transparent in a greyscale or truecolour
// image, as the 16-bit samples of the chunk.
struct PngColorKey {
  bool present = false;
  uint16_t gray = 0;
  uint16_t r = 0, g = 0, b = 0;
};

struct PngContainer {
  PngHeader header;
  // Indexed images only: the PLTE entries with the tRNS alphas applied.
  std::vector<PaletteEntry> palette;
  PngColorKey key;
  // The payloads of the consecutive IDAT chunks that carry the zlib stream.
  std::vector<std::span<const uint8_t>> image_data;
};

// Reads the signature and every chunk up to IEND, verifying each CRC; an
// error for anything out of order or malformed.
Result<PngContainer> ReadPngContainer(std::span<const uint8_t> file);

// The checks of the single chunks (CheckIhdr is in png_decode_header.h).
// Each yields null when the chunk is acceptable, else the text of the rule it
// breaks.
const char* CheckPlte(std::span<const uint8_t> data, const PngHeader& header,
                      std::vector<PaletteEntry>& palette);
const char* CheckTrns(std::span<const uint8_t> data, const PngHeader& header,
                      std::vector<PaletteEntry>& palette, PngColorKey& key);
const char* CheckIend(std::span<const uint8_t> data);

}  // namespace r1k
