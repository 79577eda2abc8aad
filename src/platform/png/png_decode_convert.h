// The sample rules of the decoder: which layout each kind of PNG image
// becomes, and the conversion of one unfiltered scanline to that layout.
#pragma once

#include <cstdint>

#include "png_decode_chunks.h"
#include "png_decode_header.h"

namespace r1k {

enum class PngLayout {
  kGray8,
  kGray16,
  kRgba8Premul,
  kRgba8Straight,
  kRgba16Premul,
  kRgba16Straight,
  kPaletted,
};

// The layout that an image of this header becomes, with or without a tRNS
// colour key.
PngLayout LayoutOf(const PngHeader& header, bool keyed);

// Converts unfiltered scanlines (big-endian samples, pixels below 8 bits
// packed from the most significant bit) to the samples of LayoutOf.
class RowConverter {
 public:
  RowConverter(const PngHeader& header, const PngColorKey& key);

  // The 8-bit layouts: grey, RGBA and palette indices.
  void operator()(const uint8_t* src, uint32_t count, uint8_t* out) const;
  // The 16-bit layouts: grey and RGBA, in native byte order.
  void operator()(const uint8_t* src, uint32_t count, uint16_t* out) const;
  // The scanlines are the layout's samples as they stand (grey 8, RGBA 8,
  // indices 8): converting is a copy.
  bool Copies() const { return kind_ == Kind::kCopy; }

 private:
  enum class Kind {
    kCopy,         // grey 8, RGBA 8 and indices 8: the bytes as stored
    kGrayLow,      // grey 1, 2, 4 widened
    kGrayKeyed,    // grey 1 to 8 with a colour key, to RGBA 8
    kRgb8,         // truecolour 8 to RGBA 8, opaque
    kRgb8Keyed,    // truecolour 8 with a colour key
    kGrayAlpha8,   // grey + alpha 8 to RGBA 8
    kIndexLow,     // indices 1, 2, 4 unpacked
    kGray16,       // grey 16
    kGray16Keyed,  // grey 16 with a colour key, to RGBA 16
    kRgb16,        // truecolour 16 to RGBA 16, opaque
    kRgb16Keyed,   // truecolour 16 with a colour key
    kGrayAlpha16,  // grey + alpha 16 to RGBA 16
    kRgba16,       // RGBA 16 byte-swapped to native order
  };

  Kind kind_;
  uint32_t depth_;
  uint32_t copy_bytes_per_pixel_;  // kCopy: 1 or 4
  uint8_t gray_key8_;              // kGrayKeyed: the key widened like the samples
  uint8_t r_key8_, g_key8_, b_key8_;
  PngColorKey key_;
};

}  // namespace r1k
