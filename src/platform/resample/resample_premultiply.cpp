/*
 * Scans rows of RGBA pixels for full opacity and multiplies straight colour by alpha. Both opacity
 * tests share one block scan and differ only in pixel word and alpha mask. The premultiplying
 * loops finish one pixel before reading the next and keep no state between calls.
 */
#include "resample_premultiply.h"

#include <bit>
#include <cstring>

#include "platform/image/to_rgba16.h"

namespace r1k::resample {
namespace {

// The AND of whole pixels, a block at a time (which vectorises); its alpha
// is the AND of the pixels' alphas, all ones only where every one is.
template <class Pixel, class Sample>
bool AllAlphaFull(const Sample* px, size_t pixels, Pixel alphaBits) {
  constexpr size_t kBlock = 64;
  for (size_t i = 0; i < pixels; i += kBlock) {
    const size_t n = pixels - i < kBlock ? pixels - i : kBlock;
    // Starting from the mask keeps the colour bits zero, so the comparison sees alpha alone: 8-bit
    // alphas 255 and 254 AND to 254 and fail.
    Pixel all = alphaBits;
    for (size_t k = 0; k < n; ++k) {
      Pixel p;
      // Copied because a sample pointer need not be aligned for Pixel.
      std::memcpy(&p, px + 4 * (i + k), sizeof p);
      all &= p;
    }
    if (all != alphaBits) return false;
  }
  // Zero pixels also end here, so an empty row counts as opaque.
  return true;
}

}  // namespace

bool RowOpaque8(const uint8_t* px, size_t pixels) {
  // Alpha is the fourth byte in memory: the top byte of a little-endian word, the bottom one
  // otherwise.
  constexpr uint32_t kAlpha = std::endian::native == std::endian::little ? 0xFF000000u : 0xFFu;
  return AllAlphaFull<uint32_t>(px, pixels, kAlpha);
}

bool RowOpaque16(const uint16_t* px, size_t pixels) {
  constexpr uint64_t kAlpha = std::endian::native == std::endian::little
                                  ? 0xFFFF000000000000ull
                                  : 0xFFFFull;
  return AllAlphaFull<uint64_t>(px, pixels, kAlpha);
}

void PremultiplyRow8(const uint8_t* src, size_t pixels, uint8_t* dst) {
  for (size_t i = 0; i < pixels * 4; i += 4) {
    // Alpha is read before any store, and each colour before its own slot is written, so dst may
    // equal src. Colour 200 at alpha 128 gives 25600 / 255 = 100.
    const uint32_t a = src[i + 3];
    dst[i] = static_cast<uint8_t>(src[i] * a / 255u);
    dst[i + 1] = static_cast<uint8_t>(src[i + 1] * a / 255u);
    dst[i + 2] = static_cast<uint8_t>(src[i + 2] * a / 255u);
    dst[i + 3] = static_cast<uint8_t>(a);
  }
}

void PremultiplyRow16(const uint16_t* src, size_t pixels, uint16_t* dst) {
  for (size_t i = 0; i < pixels * 4; i += 4) {
    // All four samples are read before the first store, so this too works in place.
    const Rgba16 c = StraightRgba16ToRgba16Premul(src[i], src[i + 1], src[i + 2], src[i + 3]);
    dst[i] = c.r;
    dst[i + 1] = c.g;
    dst[i + 2] = c.b;
    dst[i + 3] = c.a;
  }
}

}  // namespace r1k::resample
