/*
 * Checks how one row of an image becomes premultiplied 16-bit RGBA, against expected values worked
 * out by hand. A table sends 1 x 1 images of different layouts through FirstPixel, and a second
 * test converts two rows of a subsampled YCbCr image to see which chroma sample a pixel takes.
 */
#include "platform/image/to_rgba16.h"

#include <vector>

#include <gtest/gtest.h>

namespace r1k {
namespace {

// The buffer has room for the whole row, four samples a pixel, because the conversion fills all of
// it.
std::vector<uint16_t> FirstPixel(const Image& image) {
  std::vector<uint16_t> row(4 * size_t{WidthOf(image)});
  RowToRgba16Premul(image, 0, row.data());
  return {row.begin(), row.begin() + 4};
}

TEST(RowToRgba16Premul, EveryLayout) {
  struct Case {
    const char* name;
    Image image;
    std::vector<uint16_t> expected;
  };
  // An 8-bit sample widens by 257, so 10 becomes 2570. Straight colours, palette entries included,
  // are then multiplied by alpha, which turns palette entry 1 with alpha 0 into zeros.
  const Case cases[] = {
      {"gray8", Gray8{1, 1, {0x80}}, {0x8080, 0x8080, 0x8080, 65535}},
      {"gray16", Gray16{1, 1, {1234}}, {1234, 1234, 1234, 65535}},
      {"rgba8 premul", Rgba8Premul{1, 1, {10, 20, 30, 40}}, {2570, 5140, 7710, 10280}},
      // 200 * 257 * 128 / 255 = 25800.8 -> 25800
      {"rgba8 straight", Rgba8Straight{1, 1, {200, 0, 255, 128}}, {25800, 0, 32896, 32896}},
      {"rgba16 premul", Rgba16Premul{1, 1, {1, 2, 3, 4}}, {1, 2, 3, 4}},
      // 65535 * 32768 / 65535 = 32768; 1000 * 32768 / 65535 = 500.007 -> 500
      {"rgba16 straight", Rgba16Straight{1, 1, {65535, 1000, 0, 32768}}, {32768, 500, 0, 32768}},
      {"paletted", Paletted{1, 1, {1}, {{0, 0, 0, 255}, {255, 255, 0, 0}}}, {0, 0, 0, 0}},
      // (65535 - 257 * 100) * (65535 - 257 * 50) / 65535
      {"cmyk", Cmyk8{1, 1, {100, 0, 255, 50}},
       {static_cast<uint16_t>(uint32_t{65535 - 25700} * (65535 - 12850) / 65535),
        static_cast<uint16_t>(65535 - 12850), 0, 65535}},
      {"ycbcr grey", YCbCr{1, 1, ChromaRatio::k444, {128}, {128}, {128}},
       {0x8080, 0x8080, 0x8080, 65535}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstPixel(c.image), c.expected) << c.name;
  }
}

TEST(RowToRgba16Premul, ChromaSampleCoversItsBlock) {
  // 4:2:0, 3 x 3 pixels: chroma planes are 2 x 2; pixel (2, 2) takes sample (1, 1).
  YCbCr image{3, 3, ChromaRatio::k420, std::vector<uint8_t>(9, 128),
              {128, 128, 128, 255}, {128, 128, 128, 128}};
  std::vector<uint16_t> row(12);
  RowToRgba16Premul(image, 2, row.data());
  EXPECT_EQ(row[0], row[2]);   // pixel 0 is grey
  EXPECT_GT(row[4 * 2 + 2], row[4 * 2 + 0]);  // pixel 2 is blue-shifted
  // Pixel 2 now takes chroma sample (1, 0), a neutral 128, so blue equals red again.
  RowToRgba16Premul(image, 0, row.data());
  EXPECT_EQ(row[4 * 2 + 2], row[4 * 2 + 0]);  // row 0 uses the grey samples
}

}  // namespace
}  // namespace r1k
