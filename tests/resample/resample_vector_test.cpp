// The vector kernels against their portable twins: the same samples on
// random images of every layout, at sizes that reach the row ends, merged
// edge weights too large for 16 bits, and tiny heights.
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

TEST_F(VectorKernels, RowsMatchThePortableKernel) {
  std::mt19937 rng(5);
  const uint32_t widths[] = {1, 2, 5, 17, 600, 999, 1001, 1999, 2500, 4096, 40000, 300000};
  for (uint32_t width : widths) {
    for (int channels : {1, 4}) {
      SCOPED_TRACE(testing::Message() << width << " wide, " << channels << " channels");
      resample::WeightTable table;
      ASSERT_TRUE(resample::BuildWeightTable(width, 1000, width / 1000.0, resample::kScale8, 2,
                                             table));
      const resample::PackedWeights packed = resample::PackForRows(table, channels);
      const std::vector<uint8_t> row = RandomBytes(rng, size_t{width} * channels);
      std::vector<uint8_t> portable(1000 * channels), vector(1000 * channels);
      if (channels == 1) {
        resample::FilterRow<uint8_t, 1>(row.data(), table, portable.data());
      } else {
        resample::FilterRow<uint8_t, 4>(row.data(), table, portable.data());
      }
      resample::FilterRow8Avx2(row.data(), width, channels, table, packed, vector.data());
      EXPECT_EQ(vector, portable);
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
    const std::vector<uint8_t> row = RandomBytes(rng, size_t{width} * channels);
    std::vector<uint8_t> portable(40 * channels), vector(40 * channels);
    if (channels == 1) {
      resample::FilterRow<uint8_t, 1>(row.data(), table, portable.data());
    } else {
      resample::FilterRow<uint8_t, 4>(row.data(), table, portable.data());
    }
    resample::FilterRow8Avx2(row.data(), width, channels, table, packed, vector.data());
    EXPECT_EQ(vector, portable) << channels;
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
  const uint32_t sizes[][2] = {{1, 5}, {3, 2}, {333, 200}, {999, 31}, {1001, 3},
                               {2048, 1536}, {4001, 17}, {150000, 60}};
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
