// What the resampler yields per layout: the source itself, an empty image,
// a refusal, uniform images, clamped edges, and the way each layout enters
// the filter.
#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image/image.h"
#include "platform/resample/resample.h"

namespace r1k {
namespace {

using Kind = Resampled::Kind;

TEST(Resample, YieldsTheSourceAtTheSameSizeOrWhenEmpty) {
  const Image cases[] = {
      Paletted{1000, 2, std::vector<uint8_t>(2000, 0), {PaletteEntry{}}},
      YCbCr{1000, 3, ChromaRatio::k420, std::vector<uint8_t>(3000), std::vector<uint8_t>(1000),
            std::vector<uint8_t>(1000)},
      Rgba8Straight{1000, 1, std::vector<uint8_t>(4000)},
      Gray8{1000, 0, {}},
      Gray8{0, 5, {}},
      Gray16{5, 0, {}},
      Cmyk8{0, 0, {}},
  };
  for (const Image& source : cases) {
    EXPECT_EQ(ResampleLanczos3(source, 1000, 0).kind, Kind::kSource)
        << source.index() << " " << WidthOf(source) << "x" << HeightOf(source);
  }
}

// A source so much wider than high that the height rounds to 0 rows gives a
// 1000 x 0 image of the result's layout.
TEST(Resample, MakesAnImageWithoutRowsForAVeryFlatSource) {
  const Resampled gray = ResampleLanczos3(Gray8{10000, 2, std::vector<uint8_t>(20000)}, 1000, 0);
  ASSERT_EQ(gray.kind, Kind::kNewImage);
  ASSERT_TRUE(std::holds_alternative<Gray8>(gray.image));
  EXPECT_EQ(WidthOf(gray.image), 1000u);
  EXPECT_EQ(HeightOf(gray.image), 0u);
  EXPECT_TRUE(std::get<Gray8>(gray.image).pix.empty());

  const Resampled paletted = ResampleLanczos3(
      Paletted{4000, 1, std::vector<uint8_t>(4000), {PaletteEntry{}}}, 1000, 0);
  ASSERT_EQ(paletted.kind, Kind::kNewImage);
  ASSERT_TRUE(std::holds_alternative<Rgba16Premul>(paletted.image));
  EXPECT_EQ(WidthOf(paletted.image), 1000u);
  EXPECT_EQ(HeightOf(paletted.image), 0u);
}

// One column of millions of rows asks for billions of output rows.
TEST(Resample, RefusesAResultBeyondMemoryWithoutAllocatingIt) {
  for (uint32_t height : {4000000u, 5000000u}) {
    const Resampled r = ResampleLanczos3(Gray8{1, height, std::vector<uint8_t>(height)}, 1000, 0);
    EXPECT_EQ(r.kind, Kind::kTooLarge) << height;
  }
}

// An image whose buffers are shorter than its dimensions promise is refused
// rather than read past; a palette index past its palette reads as
// transparent black.
TEST(Resample, RefusesAMalformedImageAndSurvivesStrayPaletteIndices) {
  const Image malformed[] = {
      Gray8{500, 3, std::vector<uint8_t>(1499)},
      Rgba16Straight{500, 3, std::vector<uint16_t>(5999)},
      YCbCr{501, 3, ChromaRatio::k420, std::vector<uint8_t>(1503), std::vector<uint8_t>(501),
            std::vector<uint8_t>(502)},
      Paletted{500, 3, std::vector<uint8_t>(10), {PaletteEntry{}}},
  };
  for (const Image& source : malformed) {
    EXPECT_EQ(ResampleLanczos3(source, 1000, 0).kind, Kind::kTooLarge) << source.index();
  }
  const Resampled stray =
      ResampleLanczos3(Paletted{500, 2, std::vector<uint8_t>(1000, 200), {PaletteEntry{1, 2, 3, 4}}},
                       1000, 0);
  ASSERT_EQ(stray.kind, Kind::kNewImage);
  const std::vector<uint16_t>& pix = std::get<Rgba16Premul>(stray.image).pix;
  EXPECT_TRUE(std::all_of(pix.begin(), pix.end(), [](uint16_t v) { return v == 0; }));
}

struct UniformCase {
  const char* name;
  Image source;
  Image expected;  // one pixel of the result layout
};

// Every pixel of the result, in its layout, equal to the single pixel given.
void ExpectEveryPixel(const Image& result, const Image& pixel) {
  ASSERT_EQ(result.index(), pixel.index());
  std::visit(
      [&](const auto& got) {
        using Layout = std::decay_t<decltype(got)>;
        const Layout& want = std::get<Layout>(pixel);
        if constexpr (std::is_same_v<Layout, YCbCr>) {
          EXPECT_EQ(got.ratio, ChromaRatio::k444);
          const size_t n = size_t{got.width} * got.height;
          EXPECT_EQ(got.y, std::vector<uint8_t>(n, want.y[0]));
          EXPECT_EQ(got.cb, std::vector<uint8_t>(n, want.cb[0]));
          EXPECT_EQ(got.cr, std::vector<uint8_t>(n, want.cr[0]));
        } else if constexpr (!std::is_same_v<Layout, Paletted>) {
          const size_t per = want.pix.size();
          ASSERT_EQ(got.pix.size(), size_t{got.width} * got.height * per);
          for (size_t i = 0; i < got.pix.size(); i += per) {
            ASSERT_TRUE(std::equal(want.pix.begin(), want.pix.end(), got.pix.begin() + i))
                << "pixel " << i / per;
          }
        }
      },
      result);
}

template <typename T>
std::vector<T> Repeat(std::vector<T> pixel, size_t count) {
  std::vector<T> v;
  for (size_t i = 0; i < count; ++i) v.insert(v.end(), pixel.begin(), pixel.end());
  return v;
}

// A uniform image stays uniform, at the value its samples have as they
// enter the filter (straight colours premultiplied, palette and CMYK as
// 16-bit premultiplied RGBA).
TEST(Resample, KeepsAUniformImageUniformInEveryLayout) {
  const uint32_t sizes[][2] = {{640, 480}, {1234, 37}, {3, 2}, {2500, 7}};
  for (const auto& size : sizes) {
    const uint32_t w = size[0], h = size[1];
    const size_t n = size_t{w} * h;
    const size_t chroma = size_t{ChromaWidth(w, ChromaRatio::k420)} * ChromaHeight(h, ChromaRatio::k420);
    const UniformCase cases[] = {
        {"gray8", Gray8{w, h, Repeat<uint8_t>({77}, n)}, Gray8{1, 1, {77}}},
        {"gray16", Gray16{w, h, Repeat<uint16_t>({40000}, n)}, Gray16{1, 1, {40000}}},
        {"rgba8 premultiplied", Rgba8Premul{w, h, Repeat<uint8_t>({60, 70, 80, 90}, n)},
         Rgba8Premul{1, 1, {60, 70, 80, 90}}},
        {"rgba8 straight", Rgba8Straight{w, h, Repeat<uint8_t>({200, 100, 50, 128}, n)},
         Rgba8Premul{1, 1, {100, 50, 25, 128}}},
        {"rgba16 premultiplied",
         Rgba16Premul{w, h, Repeat<uint16_t>({1, 30000, 65535, 65535}, n)},
         Rgba16Premul{1, 1, {1, 30000, 65535, 65535}}},
        {"rgba16 straight",
         Rgba16Straight{w, h, Repeat<uint16_t>({60000, 30000, 1000, 40000}, n)},
         Rgba16Premul{1, 1, {36621, 18310, 610, 40000}}},
        {"paletted",
         Paletted{w, h, Repeat<uint8_t>({1}, n), {PaletteEntry{9, 9, 9, 9}, PaletteEntry{255, 128, 0, 200}}},
         Rgba16Premul{1, 1, {51400, 25800, 0, 51400}}},
        {"cmyk", Cmyk8{w, h, Repeat<uint8_t>({0, 255, 100, 50}, n)},
         Rgba16Premul{1, 1, {52685, 0, 32024, 65535}}},
        {"ycbcr 4:2:0",
         YCbCr{w, h, ChromaRatio::k420, Repeat<uint8_t>({100}, n), Repeat<uint8_t>({50}, chroma),
               Repeat<uint8_t>({200}, chroma)},
         YCbCr{1, 1, ChromaRatio::k444, {100}, {50}, {200}}},
    };
    for (const UniformCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " " << w << "x" << h);
      const Resampled r = ResampleLanczos3(c.source, 1000, 0);
      ASSERT_EQ(r.kind, Kind::kNewImage);
      EXPECT_EQ(WidthOf(r.image), 1000u);
      EXPECT_EQ(HeightOf(r.image), ProportionalHeight(w, h, 1000));
      ExpectEveryPixel(r.image, c.expected);
    }
  }
}

// A grey image split into two halves, across x or across y; the output's
// middle line along the other axis.
template <typename Layout>
std::vector<int64_t> EdgeProfile(uint32_t w, uint32_t h, bool acrossX, int64_t low, int64_t high) {
  Layout source{w, h, {}};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const bool right = acrossX ? x >= w / 2 : y >= h / 2;
      source.pix.push_back(static_cast<typename decltype(source.pix)::value_type>(right ? high : low));
    }
  }
  const Resampled r = ResampleLanczos3(source, 1000, 0);
  EXPECT_EQ(r.kind, Kind::kNewImage);
  const Layout& out = std::get<Layout>(r.image);
  std::vector<int64_t> line;
  if (acrossX) {
    const size_t row = size_t{out.height / 2} * out.width;
    line.assign(out.pix.begin() + row, out.pix.begin() + row + out.width);
  } else {
    for (uint32_t y = 0; y < out.height; ++y) line.push_back(out.pix[size_t{y} * out.width + 500]);
  }
  return line;
}

// The kernel's negative lobes overshoot on both sides of a hard edge: seen
// as values beyond the two levels of a mid-grey edge, and, at the same
// places of a black-to-white edge, as values clamped to 0 and to the
// maximum.
TEST(Resample, OvershootsAtAHardEdgeAndClampsAtBothEnds) {
  struct Case {
    const char* name;
    uint32_t w, h;
    bool acrossX;
    bool wide;
  };
  const Case cases[] = {
      {"enlarge along x", 500, 40, true, false},   {"enlarge along y", 500, 40, false, false},
      {"reduce along x", 2500, 300, true, false},  {"reduce along y", 2500, 300, false, false},
      {"16-bit enlarge", 500, 40, true, true},     {"16-bit reduce along y", 2500, 300, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t top = c.wide ? 65535 : 255;
    const int64_t lo = top / 4, hi = top - top / 4;
    auto profile = [&](int64_t a, int64_t b) {
      return c.wide ? EdgeProfile<Gray16>(c.w, c.h, c.acrossX, a, b)
                    : EdgeProfile<Gray8>(c.w, c.h, c.acrossX, a, b);
    };
    const std::vector<int64_t> grey = profile(lo, hi);
    const std::vector<int64_t> full = profile(0, top);
    ASSERT_EQ(grey.size(), full.size());
    size_t under = 0, over = 0;
    for (size_t i = 0; i < grey.size(); ++i) {
      if (grey[i] < lo) {
        ++under;
        EXPECT_EQ(full[i], 0) << i;
      }
      if (grey[i] > hi) {
        ++over;
        EXPECT_EQ(full[i], top) << i;
      }
    }
    EXPECT_GT(under, 0u);
    EXPECT_GT(over, 0u);
  }
}

template <typename Layout>
const std::vector<typename decltype(Layout::pix)::value_type>& PixOf(const Resampled& r) {
  return std::get<Layout>(r.image).pix;
}

// Colour is premultiplied per tap, before filtering: a straight image gives
// the bytes of its premultiplied copy, so transparent colour never bleeds in.
TEST(Resample, PremultipliesStraightColourBeforeFiltering) {
  const uint32_t w = 733, h = 19;
  Rgba8Straight straight8{w, h, {}};
  Rgba8Premul premul8{w, h, {}};
  Rgba16Straight straight16{w, h, {}};
  Rgba16Premul premul16{w, h, {}};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Transparent white beside opaque and half-transparent colour.
      const uint32_t a = x < w / 3 ? 0 : (x < 2 * w / 3 ? 255 : 77 + y);
      const uint32_t r = x < w / 3 ? 255 : 40 + x % 200, g = 255 - y, b = (x * 7) % 256;
      for (uint32_t v : {r, g, b}) {
        straight8.pix.push_back(static_cast<uint8_t>(v));
        premul8.pix.push_back(static_cast<uint8_t>(v * a / 255));
        straight16.pix.push_back(static_cast<uint16_t>(v * 257));
        premul16.pix.push_back(static_cast<uint16_t>(v * 257 * (a * 257) / 65535));
      }
      straight8.pix.push_back(static_cast<uint8_t>(a));
      premul8.pix.push_back(static_cast<uint8_t>(a));
      straight16.pix.push_back(static_cast<uint16_t>(a * 257));
      premul16.pix.push_back(static_cast<uint16_t>(a * 257));
    }
  }
  const Resampled s8 = ResampleLanczos3(straight8, 1000, 0);
  const Resampled p8 = ResampleLanczos3(premul8, 1000, 0);
  ASSERT_TRUE(std::holds_alternative<Rgba8Premul>(s8.image));
  EXPECT_EQ(PixOf<Rgba8Premul>(s8), PixOf<Rgba8Premul>(p8));
  const Resampled s16 = ResampleLanczos3(straight16, 1000, 0);
  const Resampled p16 = ResampleLanczos3(premul16, 1000, 0);
  ASSERT_TRUE(std::holds_alternative<Rgba16Premul>(s16.image));
  EXPECT_EQ(PixOf<Rgba16Premul>(s16), PixOf<Rgba16Premul>(p16));
}

// Subsampled chroma is repeated over its block, not interpolated: every
// ratio gives the bytes of the 4:4:4 image holding the repeated samples.
TEST(Resample, RepeatsSubsampledChromaOverItsBlock) {
  const uint32_t w = 611, h = 23;
  for (ChromaRatio ratio : {ChromaRatio::k440, ChromaRatio::k422, ChromaRatio::k420,
                            ChromaRatio::k411, ChromaRatio::k410}) {
    SCOPED_TRACE(static_cast<int>(ratio));
    const ChromaBlock block = ChromaBlockOf(ratio);
    const uint32_t cw = ChromaWidth(w, ratio), ch = ChromaHeight(h, ratio);
    YCbCr sub{w, h, ratio, {}, {}, {}};
    for (uint32_t i = 0; i < w * h; ++i) sub.y.push_back(static_cast<uint8_t>(i * 31));
    for (uint32_t i = 0; i < cw * ch; ++i) {
      sub.cb.push_back(static_cast<uint8_t>(i % 3 == 0 ? 255 : i * 13));
      sub.cr.push_back(static_cast<uint8_t>(i % 5 == 0 ? 0 : i * 29));
    }
    YCbCr full{w, h, ChromaRatio::k444, sub.y, {}, {}};
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const size_t c = size_t{y / block.height} * cw + x / block.width;
        full.cb.push_back(sub.cb[c]);
        full.cr.push_back(sub.cr[c]);
      }
    }
    const Resampled a = ResampleLanczos3(sub, 1000, 0);
    const Resampled b = ResampleLanczos3(full, 1000, 0);
    ASSERT_EQ(a.kind, Kind::kNewImage);
    const YCbCr& ra = std::get<YCbCr>(a.image);
    const YCbCr& rb = std::get<YCbCr>(b.image);
    EXPECT_EQ(ra.ratio, ChromaRatio::k444);
    EXPECT_EQ(ra.cb.size(), size_t{1000} * ra.height);
    EXPECT_EQ(ra.y, rb.y);
    EXPECT_EQ(ra.cb, rb.cb);
    EXPECT_EQ(ra.cr, rb.cr);
  }
}

}  // namespace
}  // namespace r1k
