// Paletted rows filtered as bytes when every colour is 257 times a byte:
// the narrow kernel against the portable 16-bit kernel on the 16-bit rows
// (real tables of reductions and enlargements, row ends, and hand-made
// tables at the edge of its 32-bit bound), and the whole streamed resample
// against the resample of the whole paletted image for the palettes that
// take the narrow path and those that do not.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "platform/image/image.h"
#include "platform/resample/resample.h"
#include "resample/made_rows.h"
#include "platform/resample/resample_dispatch.h"
#include "platform/resample/resample_horizontal.h"
#include "platform/resample/resample_indexed.h"
#include "platform/resample/resample_weights.h"
#include "platform/resample/resample_x86_avx2.h"
#include "platform/resample/resample_x86_avx2_narrow16.h"

namespace r1k {
namespace {

using namespace resample;

// Bytes with runs of 0 and 255 between the noise, so that the clamps and
// the largest sums are reached.
std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n;) {
    const uint32_t kind = rng() % 8;
    const size_t run = std::min<size_t>(n - i, 1 + rng() % 30);
    for (size_t r = 0; r < run; ++r, ++i) {
      v[i] = static_cast<uint8_t>(kind == 0 ? 0 : (kind == 1 ? 255 : rng()));
    }
  }
  return v;
}

// The row as the 16-bit path reads it, and the portable kernel's outputs.
std::vector<uint16_t> Reference(const std::vector<uint8_t>& bytes, const WeightTable& table) {
  std::vector<uint16_t> wide(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) wide[i] = static_cast<uint16_t>(257 * bytes[i]);
  std::vector<uint16_t> out(table.outputs.size() * 4);
  FilterRow<uint16_t, 4>(wide.data(), table, out.data());
  return out;
}

// Both narrow kernels (portable and, where the processor has it, AVX2) on
// a few random rows against the reference.
void ExpectNarrowKernelsExact(const WeightTable& table, uint32_t nIn, std::mt19937& rng,
                              const std::string& what) {
  ASSERT_TRUE(NarrowRowsUsable(table)) << what;
  const NarrowWeights packed = PackForNarrowRows(table);
  for (int round = 0; round < 4; ++round) {
    const std::vector<uint8_t> row = RandomBytes(rng, size_t{nIn} * 4);
    const std::vector<uint16_t> expected = Reference(row, table);
    std::vector<uint16_t> portable(expected.size()), vector(expected.size());
    FilterPixelsNarrow16(row.data(), table, 0, table.outputs.size(), portable.data());
    EXPECT_EQ(portable, expected) << what;
    if (Avx2Available()) {
      FilterRowNarrow16Avx2(row.data(), nIn, table, packed, vector.data());
      EXPECT_EQ(vector, expected) << what;
    }
  }
}

// Reductions by 1.1, 2, 3.26 and 7.9 (the benchmark's 3264 -> 1000 among
// them), enlargements, and widths whose last outputs' vectors would read
// past the row's end.
TEST(NarrowKernel, GivesThePortable16BitOutputsOnRealTables) {
  std::mt19937 rng(11);
  const std::pair<uint32_t, uint32_t> sizes[] = {
      {1100, 1000}, {2000, 1000}, {3264, 1000}, {7900, 1000}, {300, 1000}, {1, 1000},
      {2, 1000},    {3, 1000},    {5, 1000},    {7, 37},      {13, 5},     {1001, 1000},
      {1003, 1000}, {4097, 1000}, {999, 997}};
  for (const auto& [nIn, nOut] : sizes) {
    WeightTable table;
    ASSERT_TRUE(BuildWeightTable(nIn, nOut, static_cast<double>(nIn) / nOut, kScale16, 1, table));
    ExpectNarrowKernelsExact(table, nIn, rng, std::to_string(nIn) + " -> " + std::to_string(nOut));
  }
}

// One output per set of weights, at source sample 0 of a row of `nIn`.
WeightTable HandMade(const std::vector<std::vector<int32_t>>& outputs) {
  WeightTable table;
  for (const std::vector<int32_t>& w : outputs) {
    OutputTaps taps;
    taps.base = table.weights.size();
    taps.count = static_cast<uint32_t>(w.size());
    int64_t sum = 0;
    for (int32_t v : w) sum += v;
    taps.weightSum = sum > 0 ? sum : 1;
    table.outputs.push_back(taps);
    table.weights.insert(table.weights.end(), w.begin(), w.end());
  }
  return table;
}

// Weights whose sums come within a few hundred of 2^31 (255 * sum |w| just
// below it), the extreme halves (hi of -2^15 and 2^15 - 1), large divisors
// (the quotients through the reciprocal), and the first tables past the
// bound, which the narrow path must refuse.
TEST(NarrowKernel, IsExactUpToItsBoundAndRefusesTablesPastIt) {
  constexpr int32_t kTop = (int32_t{1} << 23) - 1;  // the largest weight whose hi fits
  // 255 * 8421504 = 2^31 - 128: the largest sum |w| within the bound.
  const WeightTable edge = HandMade({{kTop, 32896, 0, 1},
                                     {-(kTop + 1), 32894, 1, 0, 0, 1},
                                     {4000000, -21504, 4000000, -400000},
                                     {-32897, kTop},
                                     {65536},
                                     {-65536, 60000, 6000},
                                     // Divisor 2^23: quotients within 2^-23 of an integer.
                                     {kTop, 1},
                                     {1, kTop}});
  std::mt19937 rng(5);
  ExpectNarrowKernelsExact(edge, 8, rng, "hand-made at the bound");
  // All samples at 255: every positive sum at its largest.
  const std::vector<uint8_t> full(8 * 4, 255);
  std::vector<uint16_t> out(edge.outputs.size() * 4);
  if (Avx2Available()) {
    FilterRowNarrow16Avx2(full.data(), 8, edge, PackForNarrowRows(edge), out.data());
    EXPECT_EQ(out, Reference(full, edge));
  }

  // 255 * sum |w| >= 2^31, each hi in 16 bits:
  EXPECT_FALSE(NarrowRowsUsable(HandMade({{kTop, 32898}})));
  EXPECT_FALSE(NarrowRowsUsable(HandMade({{65536}, {-(kTop + 1), -32897}})));
  // A weight whose hi does not fit 16 bits:
  EXPECT_FALSE(NarrowRowsUsable(HandMade({{kTop + 1}})));
  EXPECT_FALSE(NarrowRowsUsable(HandMade({{65536}, {-(kTop + 2)}})));
  EXPECT_TRUE(NarrowRowsUsable(HandMade({{32897, kTop}})));

  // Real tables: the bound holds for reductions up to some 100 times and
  // fails beyond.
  WeightTable table;
  ASSERT_TRUE(BuildWeightTable(60000, 1000, 60.0, kScale16, 1, table));
  EXPECT_TRUE(NarrowRowsUsable(table));
  ASSERT_TRUE(BuildWeightTable(120000, 1000, 120.0, kScale16, 1, table));
  EXPECT_FALSE(NarrowRowsUsable(table));
}

// Rows of `source` made top to bottom; failing at row `failAt` when it is
// below the height.
MadeRows RowsOf(const Paletted& source, uint32_t failAt = UINT32_MAX) {
  MadeRows rows;
  rows.make = [&source, failAt](const std::function<void(uint32_t)>& ready) {
    for (uint32_t y = 0; y < source.height; ++y) {
      if (y == failAt) return false;
      ready(y + 1);
    }
    return true;
  };
  rows.row = [&source](uint32_t y) { return source.index.data() + size_t{y} * source.width; };
  return rows;
}

enum class Alphas { kOpaque, kZeroOr255, kOneHalf };

// Random indices (some past a short palette's end) into a random palette.
Paletted RandomPaletted(uint32_t width, uint32_t height, uint32_t entries, Alphas alphas,
                        uint32_t seed) {
  std::mt19937 rng(seed);
  Paletted image{width, height, {}, std::vector<PaletteEntry>(entries)};
  for (uint32_t i = 0; i < entries; ++i) {
    PaletteEntry& e = image.palette[i];
    e = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
         255};
    if (alphas == Alphas::kZeroOr255 && i % 3 == 0) e.a = 0;
  }
  if (alphas == Alphas::kOneHalf) image.palette[entries / 2].a = 128;
  image.index.resize(size_t{width} * height);
  const uint32_t indices = entries < 256 ? entries + 2 : 256;
  for (size_t i = 0; i < image.index.size(); ++i) {
    // Runs of one index, as real images have, between the noise.
    const bool repeat = i > 0 && rng() % 4 == 0;
    image.index[i] = static_cast<uint8_t>(repeat ? image.index[i - 1] : rng() % indices);
  }
  return image;
}

const Rgba16Premul& Pixels(const Resampled& r) { return std::get<Rgba16Premul>(r.image); }

// Whether this image's first pass is the narrow one (with vector kernels).
bool TakesNarrowPath(const Paletted& source) {
  std::vector<uint8_t> narrow;
  WeightTable table;
  return NarrowColours(PaletteColours(source.palette), narrow) &&
         BuildWeightTable(source.width, 1000, source.width / 1000.0, kScale16, 1, table) &&
         NarrowRowsUsable(table);
}

// The streamed resample against the whole one, which goes through 16-bit
// RGBA, both by the portable kernels and by the vector ones.
TEST(ResampleIndexedNarrow, GivesTheBytesOfTheWhole16BitResample) {
  struct Case {
    uint32_t width, height, entries;
    Alphas alphas;
    bool narrow;  // the narrow path is taken
  };
  const Case cases[] = {
      {3264, 37, 256, Alphas::kOpaque, true},    {1100, 23, 256, Alphas::kOpaque, true},
      {2000, 19, 200, Alphas::kZeroOr255, true}, {7900, 45, 16, Alphas::kOpaque, true},
      {3264, 30, 256, Alphas::kOneHalf, false},  {7900, 30, 4, Alphas::kOneHalf, false},
      {300, 9, 256, Alphas::kZeroOr255, true},   {5, 3, 2, Alphas::kOpaque, true},
      {1003, 17, 7, Alphas::kZeroOr255, true},   {1001, 2, 256, Alphas::kOpaque, true},
  };
  for (const Case& c : cases) {
    const Paletted source = RandomPaletted(c.width, c.height, c.entries, c.alphas, c.width + c.height);
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height);
    EXPECT_EQ(TakesNarrowPath(source), c.narrow) << what;
    SetVectorKernelsAllowed(false);
    const Resampled portable = ResampleLanczos3(source, 1000, 0, 1);
    SetVectorKernelsAllowed(true);
    ASSERT_EQ(portable.kind, Resampled::Kind::kNewImage) << what;
    for (unsigned workers : {1u, 3u, 0u}) {
      const Resampled whole = ResampleLanczos3(source, 1000, 0, workers);
      const Resampled streamed = ResampleMade(
          Paletted{source.width, source.height, {}, source.palette}, 1000, 0, RowsOf(source),
          workers);
      ASSERT_EQ(streamed.kind, Resampled::Kind::kNewImage) << what;
      EXPECT_EQ(Pixels(streamed).height, Pixels(portable).height) << what;
      EXPECT_TRUE(Pixels(streamed).pix == Pixels(portable).pix) << what << " workers " << workers;
      EXPECT_TRUE(Pixels(whole).pix == Pixels(portable).pix) << what << " workers " << workers;
    }
  }
}

// A reduction past the narrow kernel's bound (by 120) takes the 16-bit
// path and gives its bytes.
TEST(ResampleIndexedNarrow, ReductionsPastTheBoundTakeThe16BitPath) {
  const Paletted source = RandomPaletted(120000, 60, 256, Alphas::kOpaque, 3);
  EXPECT_FALSE(TakesNarrowPath(source));
  const Resampled whole = ResampleLanczos3(source, 1000, 0);
  const Resampled streamed = ResampleMade(
      Paletted{source.width, source.height, {}, source.palette}, 1000, 0, RowsOf(source));
  ASSERT_EQ(streamed.kind, Resampled::Kind::kNewImage);
  ASSERT_EQ(Pixels(streamed).height, 1u);
  EXPECT_TRUE(Pixels(streamed).pix == Pixels(whole).pix);
}

// Rows that cannot be made stop the narrow path as they stop the 16-bit
// one.
TEST(ResampleIndexedNarrow, FailsWhenTheRowsCannotBeMade) {
  const Paletted source = RandomPaletted(3264, 40, 256, Alphas::kOpaque, 9);
  ASSERT_TRUE(TakesNarrowPath(source));
  for (unsigned workers : {1u, 0u}) {
    for (uint32_t failAt : {0u, 17u, 39u}) {
      EXPECT_EQ(ResampleMade(Paletted{source.width, source.height, {}, source.palette},
                                        1000, 0, RowsOf(source, failAt), workers)
                    .kind,
                Resampled::Kind::kSourceFailed)
          << "fails at " << failAt << " workers " << workers;
    }
  }
}

}  // namespace
}  // namespace r1k
