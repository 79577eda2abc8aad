// The vector kernels against their portable twins: the same samples on
// random images of every layout, at sizes that reach the row ends, merged
// edge weights too large for 16 bits, and tiny heights.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image/image.h"
#include "platform/resample/resample.h"
#include "platform/resample/resample_dispatch.h"
#include "platform/resample/resample_horizontal.h"
#include "platform/resample/resample_packed.h"
#include "platform/resample/resample_premultiply.h"
#include "platform/resample/resample_vertical.h"
#include "platform/resample/resample_x86_avx2.h"

namespace r1k {
namespace {

template <typename T = uint8_t>
std::vector<T> RandomSamples(std::mt19937& rng, size_t n) {
  constexpr uint32_t top = std::numeric_limits<T>::max();
  std::vector<T> v(n);
  std::uniform_int_distribution<uint32_t> sample(0, top), kind(0, 9);
  for (size_t i = 0; i < n;) {
    // Runs of 0 and the maximum between the noise, so the clamps are reached.
    const uint32_t k = kind(rng);
    const size_t run = std::min<size_t>(n - i, 1 + rng() % 40);
    for (size_t r = 0; r < run; ++r, ++i) {
      v[i] = static_cast<T>(k == 0 ? 0 : (k == 1 ? top : sample(rng)));
    }
  }
  return v;
}

std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) { return RandomSamples<uint8_t>(rng, n); }

class VectorKernels : public testing::Test {
 protected:
  void SetUp() override {
    if (!resample::Avx2Available()) GTEST_SKIP() << "no AVX2 on this processor";
  }
  void TearDown() override { resample::SetVectorKernelsAllowed(true); }
};

// Every colour value with every alpha, at row lengths that end inside a
// vector.
TEST_F(VectorKernels, PremultiplicationMatchesThePortableOneForEveryPair) {
  std::vector<uint8_t> pixels;
  for (uint32_t v = 0; v < 256; ++v) {
    for (uint32_t a = 0; a < 256; ++a) {
      pixels.insert(pixels.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v),
                                   static_cast<uint8_t>(v ^ a), static_cast<uint8_t>(a)});
    }
  }
  for (size_t count : {size_t{65536}, size_t{3}, size_t{65533}}) {
    std::vector<uint8_t> portable(4 * count), vector(4 * count);
    resample::PremultiplyRow8(pixels.data(), count, portable.data());
    resample::PremultiplyRow8Avx2(pixels.data(), count, vector.data());
    EXPECT_EQ(vector, portable) << count;
  }
}

// The row kernel and its portable twin on one table and row.
void ExpectRowMatches(const resample::WeightTable& table, const std::vector<uint8_t>& row,
                      uint32_t width, int channels) {
  const resample::PackedWeights packed = resample::PackForRows(table, channels);
  const size_t n = table.outputs.size() * channels;
  std::vector<uint8_t> portable(n), vector(n);
  if (channels == 1) {
    resample::FilterRow<uint8_t, 1>(row.data(), table, portable.data());
  } else {
    resample::FilterRow<uint8_t, 4>(row.data(), table, portable.data());
  }
  resample::FilterRow8Avx2(row.data(), width, channels, table, packed, vector.data());
  EXPECT_EQ(vector, portable);
}

// The same on a random row.
void ExpectRowsMatch(const resample::WeightTable& table, uint32_t width, int channels,
                     std::mt19937& rng) {
  ExpectRowMatches(table, RandomBytes(rng, size_t{width} * channels), width, channels);
}

// Reductions small and huge (whose last outputs read the row's very end, or
// whose groups span more than the kernel's tail copy), enlargements, counts
// of outputs that end inside a group, and the merged tables of subsampled
// chroma.
TEST_F(VectorKernels, RowsMatchThePortableKernel) {
  std::mt19937 rng(5);
  struct Case {
    uint32_t nIn, nOut, block;
  };
  const Case cases[] = {
      {1, 1000, 1},     {2, 1000, 1},     {5, 1000, 1},    {17, 1000, 1},   {600, 1000, 1},
      {640, 1000, 1},   {640, 1000, 2},   {999, 1000, 1},  {1001, 1000, 1}, {1999, 1000, 1},
      {2140, 1000, 1},  {2160, 1000, 1},
      {2448, 1000, 1},  {2448, 1000, 2},  {2500, 1000, 1}, {3264, 1000, 1}, {3264, 1000, 2},
      {4000, 1000, 1},  {4000, 1000, 2},  {4000, 1000, 4}, {4096, 1000, 1}, {4608, 1000, 1},
      {5000, 1000, 1},  {6528, 1000, 1},  {6528, 1000, 2}, {40000, 1000, 1}, {300000, 1000, 1},
      {4000, 1003, 1},  {4000, 1001, 2},  {700, 13, 1},    {9, 5, 1},       {3, 1, 1}};
  for (const Case& c : cases) {
    for (int channels : {1, 4}) {
      SCOPED_TRACE(testing::Message() << c.nIn << " -> " << c.nOut << ", blocks of " << c.block
                                      << ", " << channels << " channels");
      resample::WeightTable table;
      ASSERT_TRUE(resample::BuildWeightTable(c.nIn, c.nOut, static_cast<double>(c.nIn) / c.nOut,
                                             resample::kScale8, 2, table));
      uint32_t width = c.nIn;
      if (c.block > 1) {
        resample::WeightTable merged;
        ASSERT_TRUE(resample::MergeBlocks(table, c.block, resample::kScale8, merged));
        table = merged;
        width = (c.nIn + c.block - 1) / c.block;
      }
      ExpectRowsMatch(table, width, channels, rng);
    }
  }
}

// A table whose outputs alternate between weights beyond 16 bits (as merged
// edge weights of huge reductions are) and ordinary ones: the first go the
// portable way, the others the vector way, within one row.
TEST_F(VectorKernels, RowsMixBothPathsWhenSomeWeightsExceed16Bits) {
  std::mt19937 rng(8);
  const uint32_t width = 100;
  resample::WeightTable table;
  for (uint32_t j = 0; j < 40; ++j) {
    resample::OutputTaps taps;
    taps.base = table.weights.size();
    taps.first = j * 2;
    const std::vector<int32_t> w = j % 3 == 0 ? std::vector<int32_t>{40000, -39800, 56}
                                              : std::vector<int32_t>{-6, 24, 251, -18, 4};
    taps.count = static_cast<uint32_t>(w.size());
    taps.weightSum = 0;
    for (int32_t v : w) taps.weightSum += v;
    table.weights.insert(table.weights.end(), w.begin(), w.end());
    table.outputs.push_back(taps);
  }
  for (int channels : {1, 4}) {
    const resample::PackedWeights packed = resample::PackForRows(table, channels);
    EXPECT_FALSE(packed.fits[0]);
    EXPECT_TRUE(packed.fits[1]);
    ExpectRowsMatch(table, width, channels, rng);
  }
}

// Tables no resampling makes, to reach every layout of a group: starts that
// climb by random steps (so that groups take one window, two, or 8-tap
// steps) or jump anywhere, tap counts that differ within a group, outputs
// that end at the row's last sample, weights over the whole 16-bit range
// with now and then one beyond it, and any positive divisor.
TEST_F(VectorKernels, RowsMatchThePortableKernelOnRandomTables) {
  std::mt19937 rng(21);
  auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (int round = 0; round < 300; ++round) {
    const uint32_t width = 1 + below(round % 3 == 0 ? 40 : 3000);
    const uint32_t climb = below(6);  // 5: starts anywhere
    const size_t outputs = 1 + below(70);
    resample::WeightTable table;
    uint32_t first = below(width);
    for (size_t j = 0; j < outputs; ++j) {
      first = climb == 5 ? below(width) : std::min(width - 1, first + below(climb + 1));
      resample::OutputTaps taps;
      taps.base = table.weights.size();
      taps.first = below(8) == 0 ? width - 1 - std::min(width - 1, below(3)) : first;
      taps.count = 1 + below(std::min<uint32_t>(width - taps.first, 60));
      const uint32_t divisors[] = {1 + below(300), 1 + below(40000), 1 + below(INT32_MAX)};
      taps.weightSum = divisors[below(3)];
      for (uint32_t k = 0; k < taps.count; ++k) {
        const bool wide = below(500) == 0;
        table.weights.push_back(wide ? 40000 : static_cast<int32_t>(below(65536)) - 32768);
      }
      table.outputs.push_back(taps);
    }
    for (int channels : {1, 4}) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", " << channels << " channels");
      ExpectRowsMatch(table, width, channels, rng);
    }
  }
}

// A table made up to put the sums on the edges of the division: outputs
// with weightSum d (every d up to 600, and some larger) whose sums, on a
// row of ones, are m d - 1, m d and m d + 1 for every m around the clamping
// bounds and below.
TEST_F(VectorKernels, RowsDivideExactlyOnTheEdges) {
  resample::WeightTable table;
  std::vector<int32_t> divisors;
  for (int32_t d = 1; d <= 600; ++d) divisors.push_back(d);
  for (int32_t d : {1000, 4095, 32767, 65536}) divisors.push_back(d);
  for (int32_t d : divisors) {
    for (int32_t m = -2; m <= 257; ++m) {
      for (int32_t delta : {-1, 0, 1}) {
        const int64_t n = int64_t{m} * d + delta;
        if (n < -16 * 32768 || n > 16 * 32767) continue;
        // Taps of at most 16 bits that add up to n.
        resample::OutputTaps taps;
        taps.base = table.weights.size();
        taps.first = static_cast<uint32_t>(table.outputs.size() % 40);
        taps.weightSum = d;
        for (int64_t rest = n; rest != 0 || taps.count == 0; ++taps.count) {
          const int64_t w = std::clamp<int64_t>(rest, -32768, 32767);
          table.weights.push_back(static_cast<int32_t>(w));
          rest -= w;
        }
        table.outputs.push_back(taps);
      }
    }
  }
  for (uint8_t value : {uint8_t{1}, uint8_t{255}}) {
    for (int channels : {1, 4}) {
      SCOPED_TRACE(testing::Message() << int{value} << ", " << channels << " channels");
      ExpectRowMatches(table, std::vector<uint8_t>(64 * channels, value), 64, channels);
    }
  }
}

// The division through reciprocals against C++'s integer division, for
// every divisor up to 600 and divisors up to the largest, at numerators on
// both sides of each multiple that matters and at the ends of int32.
TEST(ReciprocalDivision, MatchesIntegerDivisionOnTheEdges) {
  auto expected = [](int32_t n, int32_t d) {
    const int32_t q = n / d;
    return static_cast<uint8_t>(q < 0 ? 0 : (q > 255 ? 255 : q));
  };
  std::vector<int32_t> divisors;
  for (int32_t d = 1; d <= 600; ++d) divisors.push_back(d);
  for (int32_t d : {65535, 65536, 65537, 1 << 24, 123456789, 1 << 30, (1 << 30) + 1,
                    INT32_MAX - 1, INT32_MAX}) {
    divisors.push_back(d);
  }
  for (int32_t d : divisors) {
    const double r = 1.0 / static_cast<double>(d);
    std::vector<int64_t> numerators = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1,
                                       INT32_MAX};
    for (int64_t m = -3; m <= 258; ++m) {
      for (int64_t delta : {int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{d} - 1}) {
        numerators.push_back(m * d + delta);
      }
    }
    for (int64_t m : {INT32_MIN / d, INT32_MAX / d}) {
      for (int64_t delta = -2; delta <= 2; ++delta) numerators.push_back(m * d + delta);
    }
    for (int64_t n : numerators) {
      if (n < INT32_MIN || n > INT32_MAX) continue;
      const int32_t v = static_cast<int32_t>(n);
      ASSERT_EQ(resample::ExactQuotient(v, r), expected(v, d)) << v << " / " << d;
    }
  }
}

TEST_F(VectorKernels, WideRowsMatchThePortableKernel) {
  std::mt19937 rng(15);
  const uint32_t widths[] = {1, 3, 6, 600, 999, 1001, 2500, 4099, 40000};
  for (uint32_t width : widths) {
    for (int channels : {1, 4}) {
      SCOPED_TRACE(testing::Message() << width << " wide, " << channels << " channels");
      resample::WeightTable table;
      ASSERT_TRUE(resample::BuildWeightTable(width, 1000, width / 1000.0, resample::kScale16, 2,
                                             table));
      ASSERT_TRUE(resample::Wide16Usable(table));
      size_t stride = 0;
      const std::vector<int32_t> packed = resample::PackForWideRows(table, &stride);
      const std::vector<uint16_t> row = RandomSamples<uint16_t>(rng, size_t{width} * channels);
      std::vector<uint16_t> portable(1000 * channels), vector(1000 * channels);
      if (channels == 1) {
        resample::FilterRow<uint16_t, 1>(row.data(), table, portable.data());
      } else {
        resample::FilterRow<uint16_t, 4>(row.data(), table, portable.data());
      }
      resample::FilterRow16Avx2(row.data(), width, channels, table, packed, stride, vector.data());
      EXPECT_EQ(vector, portable);
    }
  }
}

TEST_F(VectorKernels, ColumnsMatchThePortableKernel) {
  std::mt19937 rng(6);
  struct Case {
    uint32_t nIn, nOut;
    size_t length;
  };
  const Case cases[] = {{1, 7, 1000}, {3, 4000, 8}, {600, 750, 4000}, {2999, 1000, 1000},
                        {9, 3, 24}, {4000, 1333, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nIn << " -> " << c.nOut << ", " << c.length);
    resample::WeightTable table;
    ASSERT_TRUE(resample::BuildWeightTable(c.nIn, c.nOut, static_cast<double>(c.nIn) / c.nOut,
                                           resample::kScale8, 2, table));
    const std::vector<uint8_t> rows = RandomBytes(rng, c.length * c.nIn);
    std::vector<uint32_t> acc(c.length);
    std::vector<uint8_t> portable(c.length), vector(c.length);
    for (size_t j = 0; j < table.outputs.size(); ++j) {
      if (!resample::WeightsFit16(table, j)) continue;  // the portable kernel's alone
      const resample::OutputTaps& taps = table.outputs[j];
      resample::FilterColumns<uint8_t>(rows.data(), c.length, taps, table.weights.data(),
                                       acc.data(), portable.data());
      resample::FilterColumns8Avx2(rows.data(), c.length, taps, table.weights.data(),
                                   vector.data());
      ASSERT_EQ(vector, portable);
    }

    resample::WeightTable wide;
    ASSERT_TRUE(resample::BuildWeightTable(c.nIn, c.nOut, static_cast<double>(c.nIn) / c.nOut,
                                           resample::kScale16, 2, wide));
    ASSERT_TRUE(resample::Wide16Usable(wide));
    const std::vector<uint16_t> rows16 = RandomSamples<uint16_t>(rng, c.length * c.nIn);
    std::vector<int64_t> acc64(c.length);
    std::vector<uint16_t> portable16(c.length), vector16(c.length);
    for (const resample::OutputTaps& taps : wide.outputs) {
      resample::FilterColumns<uint16_t>(rows16.data(), c.length, taps, wide.weights.data(),
                                        acc64.data(), portable16.data());
      resample::FilterColumns16Avx2(rows16.data(), c.length, taps, wide.weights.data(),
                                    vector16.data());
      ASSERT_EQ(vector16, portable16);
    }
  }
}

Image RandomImage(int layout, uint32_t w, uint32_t h, std::mt19937& rng) {
  const size_t n = size_t{w} * h;
  switch (layout) {
    case 0: return Gray8{w, h, RandomBytes(rng, n)};
    case 1: return Rgba8Premul{w, h, RandomBytes(rng, 4 * n)};
    case 2: return Rgba8Straight{w, h, RandomBytes(rng, 4 * n)};
    case 5: return Gray16{w, h, RandomSamples<uint16_t>(rng, n)};
    case 6: return Rgba16Premul{w, h, RandomSamples<uint16_t>(rng, 4 * n)};
    case 7: return Rgba16Straight{w, h, RandomSamples<uint16_t>(rng, 4 * n)};
    case 8: return Cmyk8{w, h, RandomBytes(rng, 4 * n)};
    case 9: {
      Paletted p{w, h, RandomBytes(rng, n), std::vector<PaletteEntry>(256)};
      const std::vector<uint8_t> colours = RandomBytes(rng, 4 * 256);
      for (size_t i = 0; i < 256; ++i) {
        p.palette[i] = {colours[4 * i], colours[4 * i + 1], colours[4 * i + 2], colours[4 * i + 3]};
      }
      return p;
    }
    default: {
      const ChromaRatio ratio = layout == 3 ? ChromaRatio::k420 : ChromaRatio::k411;
      const size_t chroma = size_t{ChromaWidth(w, ratio)} * ChromaHeight(h, ratio);
      return YCbCr{w, h, ratio, RandomBytes(rng, n), RandomBytes(rng, chroma),
                   RandomBytes(rng, chroma)};
    }
  }
}

// The result's samples, widened to 16 bits.
std::vector<uint16_t> Samples(const Image& image) {
  if (auto* g = std::get_if<Gray8>(&image)) return {g->pix.begin(), g->pix.end()};
  if (auto* p = std::get_if<Rgba8Premul>(&image)) return {p->pix.begin(), p->pix.end()};
  if (auto* g = std::get_if<Gray16>(&image)) return g->pix;
  if (auto* p = std::get_if<Rgba16Premul>(&image)) return p->pix;
  const YCbCr& y = std::get<YCbCr>(image);
  std::vector<uint16_t> all(y.y.begin(), y.y.end());
  all.insert(all.end(), y.cb.begin(), y.cb.end());
  all.insert(all.end(), y.cr.begin(), y.cr.end());
  return all;
}

TEST_F(VectorKernels, WholeImagesMatchThePortablePath) {
  std::mt19937 rng(7);
  const uint32_t sizes[][2] = {{1, 5},      {3, 2},    {333, 200}, {640, 12},   {999, 31},
                               {1001, 3},   {2048, 1536}, {3264, 10}, {4000, 24}, {4001, 17},
                               {150000, 60}};
  for (int layout = 0; layout < 10; ++layout) {
    for (const auto& size : sizes) {
      SCOPED_TRACE(testing::Message() << "layout " << layout << ", " << size[0] << "x" << size[1]);
      const Image source = RandomImage(layout, size[0], size[1], rng);
      resample::SetVectorKernelsAllowed(true);
      const Resampled vector = ResampleLanczos3(source, 1000, 0);
      resample::SetVectorKernelsAllowed(false);
      const Resampled portable = ResampleLanczos3(source, 1000, 0);
      ASSERT_EQ(vector.kind, Resampled::Kind::kNewImage);
      ASSERT_EQ(portable.kind, Resampled::Kind::kNewImage);
      EXPECT_EQ(Samples(vector.image), Samples(portable.image));
    }
  }
}

}  // namespace
}  // namespace r1k
