// Exactness of every written sample: PNG inputs (lossless both ways) of
// several layouts, enlarged and reduced by awkward factors, compared sample
// for sample with the Python reference of the decoder layouts, the integer
// Lanczos-3 resampler and the encoder's sample rules.
#include <string>

#include <gtest/gtest.h>

#include "e2e/png_checks.h"
#include "e2e/png_files.h"
#include "e2e/png_pictures.h"
#include "e2e/reference.h"
#include "e2e/resize_run.h"

namespace r1k::test {
namespace {

using T = Transparency;

struct PixelCase {
  const char* name;
  PictureRecipe input;
  uint32_t width, height;
};

void PrintTo(const PixelCase& c, std::ostream* out) { *out << c.name; }

const PixelCase kCases[] = {
    // Enlarging: six taps on both axes, centres starting at -0.1 or below.
    {"grey8_enlarged_37x23", {0, 8}, 37, 23},
    {"rgba8_enlarged_37x23", {6, 8, T::kSome}, 37, 23},
    {"rgb8_trns_enlarged_37x23", {2, 8, T::kSome}, 37, 23},
    {"palette_trns_enlarged_37x23", {3, 4, T::kSome, 16}, 37, 23},
    {"rgba16_enlarged_37x9", {6, 16, T::kSome}, 37, 9},
    {"grey16_enlarged_999x5", {0, 16}, 999, 5},
    {"grey8_tiny_2x3", {0, 8}, 2, 3},
    {"rgb16_enlarged_123x45", {2, 16}, 123, 45},
    // Reducing: 6 * ceil(s) taps, the kernel stretched by s.
    {"grey8_reduced_1001x7", {0, 8}, 1001, 7},
    {"grey16_reduced_2500x40", {0, 16}, 2500, 40},
    {"rgb16_reduced_2500x40", {2, 16}, 2500, 40},
    {"grey_alpha8_reduced_2500x40", {4, 8, T::kSome}, 2500, 40},
    {"grey_alpha16_reduced_2345x31", {4, 16, T::kSome}, 2345, 31},
    {"palette8_trns_reduced_2500x40", {3, 8, T::kSome, 200}, 2500, 40},
    {"grey2_trns_reduced_2345x31", {0, 2, T::kSome}, 2345, 31},
    {"rgb8_reduced_7000x30", {2, 8}, 7000, 30},
    {"rgba8_reduced_1600x120", {6, 8, T::kSome}, 1600, 120},
    // Hundreds of taps per output sample.
    {"grey8_reduced_30000x30", {0, 8}, 30000, 30},
    {"grey16_reduced_50000x20", {0, 16}, 50000, 20},
    // Large enough for the resampler to split its work into bands.
    {"rgba8_reduced_2000x300", {6, 8, T::kSome}, 2000, 300},
    {"rgb16_trns_reduced_2000x300", {2, 16, T::kSome}, 2000, 300},
    // Tall sources whose rows reach the resampler in many bands.
    {"grey8_reduced_1500x600", {0, 8}, 1500, 600},
    {"grey16_reduced_1300x500", {0, 16}, 1300, 500},
};

class PixelExactness : public testing::TestWithParam<PixelCase> {};

TEST_P(PixelExactness, EverySampleMatchesTheReference) {
  const PixelCase& c = GetParam();
  const PngPicture input = MakePicture(c.input, c.width, c.height, 7);
  TempDir dir;
  const ResizeOutcome outcome = ResizeBytes(dir, WritePng(input));
  ASSERT_EQ(outcome.outFiles.size(), 1u);
  EXPECT_EQ(outcome.printedPath, dir / ("out/" + outcome.outFiles[0]));
  const std::optional<PngPicture> written = ReadPng(outcome.written);
  ASSERT_TRUE(written.has_value()) << "libpng cannot read the written file";
  ExpectFilteredScanlines(outcome.written, *written);

  std::string error;
  const std::optional<PngPicture> expected = ReferenceOutput(input, &error);
  ASSERT_TRUE(expected.has_value()) << error;
  ExpectSamePicture(*written, *expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PixelExactness, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PixelCase>& info) { return info.param.name; });

}  // namespace
}  // namespace r1k::test
