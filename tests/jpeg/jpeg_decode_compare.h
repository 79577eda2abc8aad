// Comparing the decoder's image with libjpeg-turbo's planes, through the
// mapping from stored samples to the decoded layout.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "jpeg_decode_oracle.h"
#include "platform/image/image.h"
#include "platform/jpeg/jpeg_decoder.h"

namespace r1k::jpeg_test {

// The oracle's sample of component c covering pixel (x, y).
inline uint8_t OracleSample(const OracleImage& o, int c, uint32_t x, uint32_t y) {
  const OraclePlane& p = o.planes[c];
  // Multiplying before dividing matters: the integer quotient of the factors alone would be 0 for
  // a subsampled component. With h 1 and hMax 2, pixels 4 and 5 both take sample 2, without
  // interpolation.
  return p.pix[size_t{y * o.v[c] / o.vMax} * p.width + x * o.h[c] / o.hMax];
}

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The first mismatch, or the empty text when the image equals the oracle.
inline std::string CompareWithOracle(const Image& image, const OracleImage& o) {
  // Equal dimensions let the pixel loop below index the image by the oracle's width.
  if (WidthOf(image) != o.width || HeightOf(image) != o.height) return "dimensions";
  // Whole vectors are compared, so a plane of another length is a mismatch too.
  auto planeEq = [&](const std::vector<uint8_t>& ours, int c) -> std::string {
    if (ours != o.planes[c].pix) return "plane " + std::to_string(c);
    return "";
  };
  if (const auto* g = std::get_if<Gray8>(&image)) return o.count == 1 ? planeEq(g->pix, 0) : "layout";
  if (const auto* ycc = std::get_if<YCbCr>(&image)) {
    if (o.count != 3) return "layout";
    const ChromaBlock block = ChromaBlockOf(ycc->ratio);
    // Luma factors 2 x 2 with chroma 1 x 1 need a block of 2 x 2. Component 1 stands for both
    // chroma planes here.
    if (static_cast<int>(block.width) != o.hMax / o.h[1] || static_cast<int>(block.height) != o.vMax / o.v[1])
      return "ratio";
    std::string e = planeEq(ycc->y, 0);
    if (e.empty()) e = planeEq(ycc->cb, 1);
    if (e.empty()) e = planeEq(ycc->cr, 2);
    return e;
  }
  const std::vector<uint8_t>* pix = nullptr;
  bool cmyk = false;
  if (const auto* rgb = std::get_if<Rgba8Premul>(&image)) pix = &rgb->pix;
  if (const auto* k = std::get_if<Cmyk8>(&image)) pix = &k->pix, cmyk = true;
  // A null pix means the image has none of the layouts handled here.
  if (pix == nullptr || o.count != (cmyk ? 4 : 3)) return "layout";
  for (uint32_t y = 0; y < o.height; ++y)
    for (uint32_t x = 0; x < o.width; ++x) {
      std::array<uint8_t, 4> s{};
      for (int c = 0; c < o.count; ++c) s[c] = OracleSample(o, c, x, y);
      // Three stored components are taken as RGB unchanged, with opaque alpha.
      std::array<uint8_t, 4> want{s[0], s[1], s[2], 255};
      if (cmyk && o.colourSpace == JCS_CMYK) {
        for (int c = 0; c < 4; ++c) want[c] = static_cast<uint8_t>(255 - s[c]);
      } else if (cmyk) {
        // The sums carry 16 fraction bits, and u and v are centred on 0. With neutral chroma, s[0]
        // = 255 gives 16777215, which shifts down to 255. With s[0] = 128 and v = 100 red reaches
        // 268, so the clamp is needed to keep the cast from wrapping. The fourth sample is only
        // inverted.
        const int yy = 65793 * s[0], u = s[1] - 128, v = s[2] - 128;
        want = {Clamp255((yy + 91881 * v) >> 16), Clamp255((yy - 22554 * u - 46802 * v) >> 16),
                Clamp255((yy + 116130 * u) >> 16), static_cast<uint8_t>(255 - s[3])};
      }
      const uint8_t* got = pix->data() + (size_t{y} * o.width + x) * 4;
      for (int c = 0; c < 4; ++c)
        if (got[c] != want[c])
          return "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c);
    }
  return "";
}

// Decodes with both the oracle and the decoder (one thread and several) and
// expects identical samples.
inline void ExpectMatchesOracle(const Bytes& file) {
  const OracleImage oracle = DecodeWithLibjpeg(file);
  // A failed assertion leaves this function only; the calling test goes on.
  ASSERT_TRUE(oracle.ok) << "libjpeg-turbo rejects the file";
  EXPECT_EQ(oracle.warnings, 0) << "libjpeg-turbo warns";
  for (unsigned workers : {1u, 4u}) {
    Result<Image> decoded = DecodeJpegWithWorkers(file, workers);
    ASSERT_TRUE(decoded.ok()) << decoded.error() << " (workers " << workers << ")";
    // The text of the first mismatch shows up in the failure message, beside the worker count.
    EXPECT_EQ(CompareWithOracle(decoded.value(), oracle), "") << "workers " << workers;
  }
}

}  // namespace r1k::jpeg_test
