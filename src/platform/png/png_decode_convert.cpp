#include "png_decode_convert.h"

#include <bit>
#include <cstring>

#include "platform/system/cpu_features.h"

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

namespace r1k {
namespace {

inline uint16_t LoadBigEndian16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Grey of 1, 2 and 4 bits spans the 8-bit range when multiplied by these.
inline uint32_t WideningFactor(uint32_t depth) {
  // Each factor is 255 / (2^depth - 1), so the largest sample becomes 255; a 2-bit sample of 2
  // becomes 170.
  switch (depth) {
    case 1:
      return 255;
    case 2:
      return 85;
    case 4:
      return 17;
    default:
      return 1;
  }
}

// Calls emit(i, sample) for each of the count samples of kDepth bits packed
// in src, leftmost in the most significant bits.
template <uint32_t kDepth, class Emit>
inline void ForEachPackedSample(const uint8_t* src, uint32_t count, Emit emit) {
  constexpr uint32_t kPerByte = 8 / kDepth;
  constexpr uint32_t kMask = (1u << kDepth) - 1;
  uint32_t i = 0;
  for (; count - i >= kPerByte; i += kPerByte) {
    const uint32_t byte = *src++;
    // At depth 2 the shifts are 6, 4, 2, 0, so byte 0xB4 yields 2, 3, 1, 0.
    for (uint32_t k = 0; k < kPerByte; ++k) emit(i + k, (byte >> (8 - kDepth * (k + 1))) & kMask);
  }
  // Ten 1-bit samples take one full byte above and the top two bits of this one. Without the test,
  // a row ending on a byte boundary would read one byte too many.
  if (i < count) {
    const uint32_t byte = *src;
    for (uint32_t k = 0; i + k < count; ++k) emit(i + k, (byte >> (8 - kDepth * (k + 1))) & kMask);
  }
}

template <class Emit>
inline void ForEachSample(const uint8_t* src, uint32_t count, uint32_t depth, Emit emit) {
  switch (depth) {
    case 1:
      ForEachPackedSample<1>(src, count, emit);
      break;
    case 2:
      ForEachPackedSample<2>(src, count, emit);
      break;
    case 4:
      ForEachPackedSample<4>(src, count, emit);
      break;
    default:
      for (uint32_t i = 0; i < count; ++i) emit(i, uint32_t{src[i]});
      break;
  }
}

#if defined(__x86_64__)
// Four pixels a step with SSSE3's byte shuffle: 16 bytes read (four
// pixels and four bytes of the next), spread to 16 and the alpha OR-ed in.
// Stops while a step's read would pass the row's end; returns the pixels
// done.
__attribute__((target("ssse3"))) uint32_t ExpandRgb8Ssse3(const uint8_t* src, uint32_t count,
                                                          uint8_t* out) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  uint32_t i = 0;
  for (; i + 6 <= count; i += 4) {  // the read ends at byte 3i + 16 <= 3 count
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * size_t{i}));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * size_t{i}),
                     _mm_or_si128(_mm_shuffle_epi8(v, spread), opaque));
  }
  return i;
}
#endif

// RGB pixels to RGBA with alpha 255: four at a time with SSSE3 where the
// processor has it, then (or else) every pixel but the last read as four
// bytes (its own three and the next one's first, which the alpha then
// covers): one load, one OR and one store each.
void ExpandRgb8(const uint8_t* src, uint32_t count, uint8_t* out) {
  if (count == 0) return;
#if defined(__x86_64__)
  if (CpuHasSsse3()) {
    const uint32_t done = ExpandRgb8Ssse3(src, count, out);
    src += 3 * size_t{done};
    out += 4 * size_t{done};
    count -= done;
  }
#endif
  constexpr uint32_t kOpaque = std::endian::native == std::endian::little ? 0xFF000000u : 0xFFu;
  for (uint32_t i = 0; i + 1 < count; ++i, src += 3, out += 4) {
    uint32_t pixel;
    std::memcpy(&pixel, src, 4);
    pixel |= kOpaque;
    std::memcpy(out, &pixel, 4);
  }
  out[0] = src[0];
  out[1] = src[1];
  out[2] = src[2];
  out[3] = 255;
}

}  // namespace

// A key forces four channels even on grey, since the transparent pixels need an alpha. Unkeyed
// truecolour counts as premultiplied because its alpha is always full, where both forms hold the
// same values. The key changes nothing for indexed images, whose alphas live in the palette.
PngLayout LayoutOf(const PngHeader& header, bool keyed) {
  const bool wide = header.depth == 16;
  switch (header.color) {
    case PngColorType::kGray:
      if (keyed) return wide ? PngLayout::kRgba16Straight : PngLayout::kRgba8Straight;
      return wide ? PngLayout::kGray16 : PngLayout::kGray8;
    case PngColorType::kTruecolor:
      if (keyed) return wide ? PngLayout::kRgba16Straight : PngLayout::kRgba8Straight;
      return wide ? PngLayout::kRgba16Premul : PngLayout::kRgba8Premul;
    case PngColorType::kIndexed:
      return PngLayout::kPaletted;
    case PngColorType::kGrayAlpha:
    case PngColorType::kTruecolorAlpha:
      return wide ? PngLayout::kRgba16Straight : PngLayout::kRgba8Straight;
  }
  return PngLayout::kGray8;
}

RowConverter::RowConverter(const PngHeader& header, const PngColorKey& key)
    : depth_(header.depth), copy_bytes_per_pixel_(1), key_(key) {
  const bool wide = header.depth == 16;
  // At 8 bits and below only the low byte of a key sample counts; below 8
  // bits it is widened like the samples (modulo 256).
  gray_key8_ = static_cast<uint8_t>(static_cast<uint8_t>(key.gray) * WideningFactor(depth_));
  // The full 16-bit key samples remain in key_ for the 16-bit kinds; these low bytes serve the
  // 8-bit comparison only.
  r_key8_ = static_cast<uint8_t>(key.r);
  g_key8_ = static_cast<uint8_t>(key.g);
  b_key8_ = static_cast<uint8_t>(key.b);
  switch (header.color) {
    case PngColorType::kGray:
      if (wide) {
        kind_ = key.present ? Kind::kGray16Keyed : Kind::kGray16;
      } else if (key.present) {
        kind_ = Kind::kGrayKeyed;
      } else {
        kind_ = header.depth == 8 ? Kind::kCopy : Kind::kGrayLow;
      }
      break;
    case PngColorType::kTruecolor:
      if (wide) {
        kind_ = key.present ? Kind::kRgb16Keyed : Kind::kRgb16;
      } else {
        kind_ = key.present ? Kind::kRgb8Keyed : Kind::kRgb8;
      }
      break;
    case PngColorType::kIndexed:
      // Indices are unpacked but not widened, since they are palette positions rather than
      // intensities.
      kind_ = header.depth == 8 ? Kind::kCopy : Kind::kIndexLow;
      break;
    case PngColorType::kGrayAlpha:
      kind_ = wide ? Kind::kGrayAlpha16 : Kind::kGrayAlpha8;
      break;
    case PngColorType::kTruecolorAlpha:
      kind_ = wide ? Kind::kRgba16 : Kind::kCopy;
      copy_bytes_per_pixel_ = 4;
      break;
  }
}

void RowConverter::operator()(const uint8_t* src, uint32_t count, uint8_t* out) const {
  switch (kind_) {
    case Kind::kCopy:
      std::memcpy(out, src, size_t{count} * copy_bytes_per_pixel_);
      break;
    case Kind::kGrayLow: {
      const uint32_t factor = WideningFactor(depth_);
      ForEachSample(src, count, depth_, [out, factor](uint32_t i, uint32_t v) {
        out[i] = static_cast<uint8_t>(v * factor);
      });
      break;
    }
    case Kind::kGrayKeyed: {
      const uint32_t factor = WideningFactor(depth_);
      const uint8_t keyv = gray_key8_;
      ForEachSample(src, count, depth_, [out, factor, keyv](uint32_t i, uint32_t v) {
        const uint8_t g = static_cast<uint8_t>(v * factor);
        uint8_t* p = out + 4 * size_t{i};
        p[0] = p[1] = p[2] = g;
        p[3] = g == keyv ? 0 : 255;
      });
      break;
    }
    case Kind::kIndexLow:
      ForEachSample(src, count, depth_,
                    [out](uint32_t i, uint32_t v) { out[i] = static_cast<uint8_t>(v); });
      break;
    case Kind::kRgb8:
      ExpandRgb8(src, count, out);
      break;
    case Kind::kRgb8Keyed:
      for (uint32_t i = 0; i < count; ++i, src += 3, out += 4) {
        out[0] = src[0];
        out[1] = src[1];
        out[2] = src[2];
        out[3] = (src[0] == r_key8_ && src[1] == g_key8_ && src[2] == b_key8_) ? 0 : 255;
      }
      break;
    case Kind::kGrayAlpha8:
      for (uint32_t i = 0; i < count; ++i, src += 2, out += 4) {
        out[0] = out[1] = out[2] = src[0];
        out[3] = src[1];
      }
      break;
    default:
      break;  // 16-bit kinds go to the other overload
  }
}

// src holds two bytes per sample, while count is in pixels. out needs count samples for plain grey
// and 4 * count for the other kinds.
void RowConverter::operator()(const uint8_t* src, uint32_t count, uint16_t* out) const {
  switch (kind_) {
    case Kind::kGray16:
      for (uint32_t i = 0; i < count; ++i) out[i] = LoadBigEndian16(src + 2 * size_t{i});
      break;
    case Kind::kGray16Keyed:
      for (uint32_t i = 0; i < count; ++i, src += 2, out += 4) {
        const uint16_t g = LoadBigEndian16(src);
        out[0] = out[1] = out[2] = g;
        out[3] = g == key_.gray ? 0 : 65535;
      }
      break;
    case Kind::kRgb16:
      for (uint32_t i = 0; i < count; ++i, src += 6, out += 4) {
        out[0] = LoadBigEndian16(src);
        out[1] = LoadBigEndian16(src + 2);
        out[2] = LoadBigEndian16(src + 4);
        out[3] = 65535;
      }
      break;
    case Kind::kRgb16Keyed:
      for (uint32_t i = 0; i < count; ++i, src += 6, out += 4) {
        out[0] = LoadBigEndian16(src);
        out[1] = LoadBigEndian16(src + 2);
        out[2] = LoadBigEndian16(src + 4);
        // out already holds native-order samples and the key was decoded from big-endian too, so
        // the values compare directly, at full 16-bit precision.
        out[3] = (out[0] == key_.r && out[1] == key_.g && out[2] == key_.b) ? 0 : 65535;
      }
      break;
    case Kind::kGrayAlpha16:
      for (uint32_t i = 0; i < count; ++i, src += 4, out += 4) {
        out[0] = out[1] = out[2] = LoadBigEndian16(src);
        out[3] = LoadBigEndian16(src + 2);
      }
      break;
    case Kind::kRgba16:
      // Runs over samples, not pixels, as all four channels are treated alike. The size_t product
      // keeps count * 4 from wrapping at 32 bits where size_t is wider.
      for (size_t i = 0; i < size_t{count} * 4; ++i) out[i] = LoadBigEndian16(src + 2 * i);
      break;
    default:
      break;  // 8-bit kinds go to the other overload
  }
}

}  // namespace r1k
