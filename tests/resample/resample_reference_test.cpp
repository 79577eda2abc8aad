// The resampler against a deliberately plain implementation of its
// definition: every tap evaluated on its own, edge samples read once per tap,
// 32-bit (8-bit layouts) or 64-bit (16-bit layouts) sums, nothing merged or
// skipped. Random images of every layout family, widths below and above the
// target, tiny heights; and the same bytes for any number of workers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image/image.h"
#include "platform/resample/resample.h"
#include "platform/resample/resample_dispatch.h"

namespace r1k {
namespace {

// Normalised sinc, sin(πv)/(πv). At v = 0 the quotient would be 0/0, so arguments y below about
// 1/8192 return 1.0, which is off by less than 3e-9 there.
double PlainSinc(double v) {
  const double y = std::numbers::pi * std::fabs(v);
  return y < 0.0001220703 ? 1.0 : std::sin(y) / y;
}

// Three-lobed Lanczos kernel: the sinc multiplied by a sinc three times as wide. The cut at ±3
// makes taps outside the window weigh exactly zero.
double PlainKernel(double x) {
  if (x <= -3.0 || x >= 3.0) return 0.0;
  return PlainSinc(x) * PlainSinc(x * 0.3333333333333333);
}

// Interleaved samples, `channels` per pixel.
struct Plane {
  uint32_t width = 0, height = 0;
  int channels = 1;
  // Held as 64-bit whatever the layout, so that the products with the weights in PlainPass do not
  // overflow before the narrowing done there on purpose.
  std::vector<int64_t> v;
  // Does no bounds check: x and y must already lie inside the plane. PlainPass clamps the
  // coordinate it filters along before calling this.
  int64_t At(int64_t x, int64_t y, int c) const {
    return v[(static_cast<size_t>(y) * width + x) * channels + c];
  }
};

// One pass of the definition along x (alongX) or y.
Plane PlainPass(const Plane& in, bool alongX, uint32_t nOut, double s, bool wide) {
  // Fixed-point unit of the weights: a kernel value of 1.0 becomes 256 for 8-bit layouts and 65536
  // for 16-bit ones.
  const int64_t q = wide ? 65536 : 256;
  const int64_t maxValue = wide ? 65535 : 255;
  const int64_t nIn = alongX ? in.width : in.height;
  // Tap count: six per whole step of scale, with the scale rounded up and taken as at least 1. A
  // scale of 2.5 gives 6 * 3 = 18 taps; enlarging gives 6.
  const int64_t n = 6 * std::max<int64_t>(static_cast<int64_t>(std::ceil(s)), 1);
  // When reducing, the kernel is stretched over more source samples: s = 2.5 gives f = 0.4, so it
  // reaches 7.5 samples to each side. When enlarging, f stays 1 and the reach stays 3.
  const double f = std::min(1.0 / s, 1.0);
  Plane out;
  out.width = alongX ? nOut : in.width;
  out.height = alongX ? in.height : nOut;
  out.channels = in.channels;
  out.v.resize(size_t{out.width} * out.height * out.channels);
  for (uint32_t j = 0; j < nOut; ++j) {
    // Maps the centre of output sample j to source coordinates, where sample k has its centre at
    // k. With s = 2.5, j = 0 lands on 0.75; with s = 0.5 it lands on -0.25.
    const double p = (j + 0.5) * s - 0.5;
    // Truncation is towards zero, not down, and this shows at the first outputs of an enlargement.
    // For p = -0.25 and n = 6, k0 is 0 - 3 + 1 = -2; rounding down would give -3 and bring in a
    // tap at distance 2.75, whose weight is not zero, changing the bytes.
    const int64_t k0 = static_cast<int64_t>(std::trunc(p)) - n / 2 + 1;
    const double t = p - static_cast<double>(k0);
    std::vector<int64_t> weight(n);
    for (int64_t i = 0; i < n; ++i) {
      // Weights are cut towards zero one by one, so they need not add up to q. That is why the sum
      // is later divided by the weights actually used rather than by q.
      weight[i] = static_cast<int64_t>(std::trunc(PlainKernel((t - i) * f) * q));
    }
    const uint32_t across = alongX ? in.height : in.width;
    for (uint32_t a = 0; a < across; ++a) {
      for (int c = 0; c < in.channels; ++c) {
        int64_t sum = 0, wsum = 0;
        for (int64_t i = 0; i < n; ++i) {
          if (weight[i] == 0) continue;
          // Taps beyond the edge read the edge sample again. With k0 = -2, the taps at -2, -1 and
          // 0 all read sample 0, each with its own weight.
          const int64_t k = std::clamp<int64_t>(k0 + i, 0, nIn - 1);
          sum += weight[i] * (alongX ? in.At(k, a, c) : in.At(a, k, c));
          // Repeated edge taps count here too, so a flat area keeps its value up to the border:
          // 200 * wsum / wsum is 200.
          wsum += weight[i];
        }
        int64_t value;
        if (wide) {
          value = sum / wsum;
        } else {  // 32-bit two's complement sums
          // Both sums keep their low 32 bits and are read as signed, so a negative sum from the
          // kernel's negative lobes stays negative: -300 / 256 gives -1, which the clamp below
          // turns into 0. The division truncates towards zero, as in the wide case.
          value = static_cast<int32_t>(static_cast<uint32_t>(sum)) /
                  static_cast<int32_t>(static_cast<uint32_t>(wsum));
        }
        // The negative lobes can push a result past either end of the range. Clamping happens in
        // each pass, so the second pass reads whole, in-range samples from the first.
        value = std::clamp<int64_t>(value, 0, maxValue);
        const uint32_t x = alongX ? j : a, y = alongX ? a : j;
        out.v[(size_t{y} * out.width + x) * out.channels + c] = value;
      }
    }
  }
  return out;
}

// In proportion (targetHeight 0) both passes use the horizontal scale.
Plane PlainResample(const Plane& in, uint32_t outHeight, bool wide, uint32_t targetHeight = 0) {
  // The reference is fixed to a result 1000 wide, so callers must ask the resampler for that same
  // width.
  const double s = in.width / 1000.0;
  const double sy = targetHeight != 0 ? static_cast<double>(in.height) / targetHeight : s;
  // Horizontal first, then vertical. The order matters because each pass truncates and clamps, so
  // swapping them could give different values.
  return PlainPass(PlainPass(in, true, 1000, s, wide), false, outHeight, sy, wide);
}

template <typename T>
Plane PlaneOf(uint32_t width, uint32_t height, int channels, const std::vector<T>& pix) {
  Plane p{width, height, channels, {}};
  p.v.assign(pix.begin(), pix.end());
  return p;
}

// Samples as they enter the first pass, per layout, written out from the
// conversion formulas.
std::vector<Plane> EnteringPlanes(const Image& image) {
  const uint32_t w = WidthOf(image), h = HeightOf(image);
  if (auto* g = std::get_if<Gray8>(&image)) return {PlaneOf(w, h, 1, g->pix)};
  if (auto* g = std::get_if<Gray16>(&image)) return {PlaneOf(w, h, 1, g->pix)};
  if (auto* p = std::get_if<Rgba8Premul>(&image)) return {PlaneOf(w, h, 4, p->pix)};
  if (auto* p = std::get_if<Rgba16Premul>(&image)) return {PlaneOf(w, h, 4, p->pix)};
  if (auto* p = std::get_if<Rgba8Straight>(&image)) {
    Plane plane = PlaneOf(w, h, 4, p->pix);
    for (size_t i = 0; i < plane.v.size(); i += 4) {
      // Premultiplies with a truncating division, alpha itself left as it is: colour 200 with
      // alpha 128 gives 25600 / 255 = 100.
      for (int c = 0; c < 3; ++c) plane.v[i + c] = plane.v[i + c] * plane.v[i + 3] / 255;
    }
    return {plane};
  }
  if (auto* p = std::get_if<Rgba16Straight>(&image)) {
    Plane plane = PlaneOf(w, h, 4, p->pix);
    for (size_t i = 0; i < plane.v.size(); i += 4) {
      for (int c = 0; c < 3; ++c) plane.v[i + c] = plane.v[i + c] * plane.v[i + 3] / 65535;
    }
    return {plane};
  }
  if (auto* p = std::get_if<Paletted>(&image)) {
    Plane plane{w, h, 4, {}};
    for (uint8_t index : p->index) {
      const PaletteEntry& e = p->palette[index];
      // Widens to 16 bits (255 * 257 = 65535) and premultiplies with a single truncation at the
      // end. Colour 200 with alpha 128 gives 25800; premultiplying in 8 bits first would give 100
      // * 257 = 25700.
      for (int64_t v : {e.r, e.g, e.b}) plane.v.push_back(v * 257 * e.a / 255);
      plane.v.push_back(e.a * 257);
    }
    return {plane};
  }
  if (auto* p = std::get_if<Cmyk8>(&image)) {
    Plane plane{w, h, 4, {}};
    for (size_t i = 0; i < p->pix.size(); i += 4) {
      const int64_t k = p->pix[i + 3];
      for (int c = 0; c < 3; ++c) {
        // Inverts the inks in 16 bits and scales each colour by what black leaves: ink 100 with
        // black 50 gives 39835 * 52685 / 65535 = 32024. The 64-bit k matters, since the product
        // can reach 65535 squared, too large for a 32-bit int.
        plane.v.push_back((65535 - 257 * p->pix[i + c]) * (65535 - 257 * k) / 65535);
      }
      plane.v.push_back(65535);
    }
    return {plane};
  }
  const YCbCr& ycc = std::get<YCbCr>(image);
  const ChromaBlock b = ChromaBlockOf(ycc.ratio);
  const uint32_t cw = ChromaWidth(w, ycc.ratio);
  std::vector<Plane> planes{PlaneOf(w, h, 1, ycc.y)};
  for (const std::vector<uint8_t>* chroma : {&ycc.cb, &ycc.cr}) {
    Plane plane{w, h, 1, {}};
    for (uint32_t y = 0; y < h; ++y) {
      // Chroma is brought to full size by repeating samples, without interpolation, so the three
      // planes go through the same passes. With blocks of 2x2, the pixel at x = 5, y = 3 reads
      // column 2 of row 1. The row stride is cw, not w.
      for (uint32_t x = 0; x < w; ++x) plane.v.push_back((*chroma)[(y / b.height) * cw + x / b.width]);
    }
    planes.push_back(plane);
  }
  return planes;
}

// The result's planes and whether they are 16-bit; fails on a wrong layout.
std::vector<Plane> ResultPlanes(const Image& source, const Image& result, bool* wide) {
  // The expected layout follows from the source alone, and std::get throws if the result holds
  // another. Straight RGBA is expected back premultiplied; layouts not named below must come back
  // as 16-bit premultiplied RGBA.
  const uint32_t w = WidthOf(result), h = HeightOf(result);
  if (std::holds_alternative<Gray8>(source)) {
    *wide = false;
    return {PlaneOf(w, h, 1, std::get<Gray8>(result).pix)};
  }
  if (std::holds_alternative<Gray16>(source)) {
    *wide = true;
    return {PlaneOf(w, h, 1, std::get<Gray16>(result).pix)};
  }
  if (std::holds_alternative<Rgba8Premul>(source) ||
      std::holds_alternative<Rgba8Straight>(source)) {
    *wide = false;
    return {PlaneOf(w, h, 4, std::get<Rgba8Premul>(result).pix)};
  }
  if (std::holds_alternative<YCbCr>(source)) {
    *wide = false;
    const YCbCr& ycc = std::get<YCbCr>(result);
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
    EXPECT_EQ(ycc.ratio, ChromaRatio::k444);
    return {PlaneOf(w, h, 1, ycc.y), PlaneOf(w, h, 1, ycc.cb), PlaneOf(w, h, 1, ycc.cr)};
  }
  *wide = true;
  return {PlaneOf(w, h, 4, std::get<Rgba16Premul>(result).pix)};
}

// The result layouts only: grey, RGBA and YCbCr.
bool SamePixels(const Image& a, const Image& b) {
  // The index must be compared first: the visit below takes b as the layout held by a, and
  // std::get would throw on a mismatch.
  if (a.index() != b.index() || WidthOf(a) != WidthOf(b) || HeightOf(a) != HeightOf(b)) {
    return false;
  }
  return std::visit(
      [&](const auto& x) {
        using Layout = std::decay_t<decltype(x)>;
        const Layout& y = std::get<Layout>(b);
        if constexpr (std::is_same_v<Layout, YCbCr>) {
          return x.ratio == y.ratio && x.y == y.y && x.cb == y.cb && x.cr == y.cr;
        } else if constexpr (std::is_same_v<Layout, Paletted>) {
          // Two paletted images always compare as different here, so this function must not be
          // used to compare them.
          return false;
        } else {
          return x.pix == y.pix;
        }
      },
      a);
}

template <typename T>
std::vector<T> Random(std::mt19937& rng, size_t n, uint32_t maxValue) {
  // Draws 32-bit numbers and narrows them afterwards, because the standard does not allow
  // uniform_int_distribution on 8-bit types. Both 0 and maxValue can come up.
  std::uniform_int_distribution<uint32_t> d(0, maxValue);
  std::vector<T> v(n);
  for (T& x : v) x = static_cast<T>(d(rng));
  return v;
}

// Random images with long runs of extreme values as well as noise, so that
// the clamps at both ends are reached.
template <typename T>
std::vector<T> RandomSamples(std::mt19937& rng, size_t n, uint32_t maxValue) {
  std::vector<T> v = Random<T>(rng, n, maxValue);
  // The test for n keeps n - 1 from wrapping round to a huge bound when there are no samples.
  std::uniform_int_distribution<size_t> at(0, n ? n - 1 : 0);
  for (int run = 0; run < 4 && n > 0; ++run) {
    const size_t start = at(rng);
    const T value = (run & 1) ? static_cast<T>(maxValue) : 0;
    // Runs alternate between 0 and maxValue, are cut at the end of the data and may overlap, the
    // later one winning. With fewer than 8 samples n / 8 is 0 and only the noise remains.
    for (size_t i = start; i < std::min(n, start + n / 8); ++i) v[i] = value;
  }
  return v;
}

Image RandomImage(int layout, uint32_t w, uint32_t h, std::mt19937& rng) {
  const size_t n = size_t{w} * h;
  switch (layout) {
    case 0: return Gray8{w, h, RandomSamples<uint8_t>(rng, n, 255)};
    case 1: return Gray16{w, h, RandomSamples<uint16_t>(rng, n, 65535)};
    case 2: return Rgba8Premul{w, h, RandomSamples<uint8_t>(rng, n * 4, 255)};
    case 3: return Rgba8Straight{w, h, RandomSamples<uint8_t>(rng, n * 4, 255)};
    case 4: return Rgba16Premul{w, h, RandomSamples<uint16_t>(rng, n * 4, 65535)};
    case 5: return Rgba16Straight{w, h, RandomSamples<uint16_t>(rng, n * 4, 65535)};
    case 6: {
      Paletted p{w, h, {}, {}};
      for (int i = 0; i < 17; ++i) {
        const std::vector<uint8_t> c = Random<uint8_t>(rng, 4, 255);
        p.palette.push_back({c[0], c[1], c[2], c[3]});
      }
      // The upper bound is inclusive: indices 0 to 16 match the 17 palette entries pushed above
      // and must change together with that count.
      p.index = Random<uint8_t>(rng, n, 16);
      return p;
    }
    case 7: return Cmyk8{w, h, RandomSamples<uint8_t>(rng, n * 4, 255)};
    default: {
      const ChromaRatio ratios[] = {ChromaRatio::k444, ChromaRatio::k440, ChromaRatio::k422,
                                    ChromaRatio::k420, ChromaRatio::k411, ChromaRatio::k410};
      // Layouts 8 to 13 step through the ratios in the order listed, so 10 is k422 and 11 is k420.
      const ChromaRatio ratio = ratios[(layout - 8) % 6];
      const size_t chroma = size_t{ChromaWidth(w, ratio)} * ChromaHeight(h, ratio);
      return YCbCr{w, h, ratio, RandomSamples<uint8_t>(rng, n, 255),
                   RandomSamples<uint8_t>(rng, chroma, 255),
                   RandomSamples<uint8_t>(rng, chroma, 255)};
    }
  }
}

constexpr int kLayouts = 14;  // nine layouts, YCbCr at its six ratios

struct Size {
  uint32_t width, height;
};

// Widths below and above the target (enlarging and shrinking by whole and
// fractional scales), heights down to one row.
constexpr Size kSizes[] = {{1, 3},    {7, 2},     {13, 1},   {640, 5},  {999, 4},
                           {1001, 9}, {1333, 11}, {2000, 7}, {2500, 3}, {3001, 4}};

TEST(ResampleReference, EqualsThePlainDefinitionForEveryLayout) {
  // One generator with a fixed seed feeds the whole loop, so runs repeat exactly, but adding a
  // layout or a size changes the images drawn after it.
  std::mt19937 rng(1234);
  for (int layout = 0; layout < kLayouts; ++layout) {
    for (const Size& size : kSizes) {
      SCOPED_TRACE(testing::Message() << "layout " << layout << ", " << size.width << "x"
                                      << size.height);
      const Image source = RandomImage(layout, size.width, size.height, rng);
      const uint64_t outHeight = ProportionalHeight(size.width, size.height, 1000);
      const std::vector<Plane> entering = EnteringPlanes(source);
      std::vector<Plane> expected;
      const bool wide = std::holds_alternative<Gray16>(source) ||
                        !(std::holds_alternative<Gray8>(source) ||
                          std::holds_alternative<Rgba8Premul>(source) ||
                          std::holds_alternative<Rgba8Straight>(source) ||
                          std::holds_alternative<YCbCr>(source));
      for (const Plane& plane : entering) {
        // The expectation is worked out once per image, then serves both kinds of kernel below.
        expected.push_back(PlainResample(plane, static_cast<uint32_t>(outHeight), wide));
      }
      // The vector kernels (where the processor has them) and the portable ones.
      for (bool vector : {true, false}) {
        resample::SetVectorKernelsAllowed(vector);
        const Resampled got = ResampleLanczos3(source, 1000, 0, 4);
        // Restored before the assertions: a failing ASSERT leaves the test at once and would skip
        // a later reset.
        resample::SetVectorKernelsAllowed(true);
        ASSERT_EQ(got.kind, Resampled::Kind::kNewImage);
        ASSERT_EQ(WidthOf(got.image), 1000u);
        ASSERT_EQ(HeightOf(got.image), outHeight);
        bool resultWide = false;
        const std::vector<Plane> result = ResultPlanes(source, got.image, &resultWide);
        ASSERT_EQ(resultWide, wide);
        // Must hold before the loop, which indexes both lists by the same i.
        ASSERT_EQ(result.size(), entering.size());
        for (size_t i = 0; i < entering.size(); ++i) {
          ASSERT_EQ(result[i].v, expected[i].v) << "plane " << i << (vector ? "" : ", portable");
        }
      }
    }
  }
}

// A target height given explicitly scales the rows by their own factor.
TEST(ResampleReference, EqualsThePlainDefinitionAtAGivenHeight) {
  std::mt19937 rng(77);
  // Width, height and target height. The row scales are 5/9, 40/7 and 3, each different from the
  // column scale of the same case.
  const uint32_t sizes[][3] = {{640, 5, 9}, {1333, 40, 7}, {2500, 3, 1}};
  for (int layout : {0, 2, 5, 10}) {
    for (const auto& size : sizes) {
      SCOPED_TRACE(testing::Message() << "layout " << layout << ", " << size[0] << "x" << size[1]
                                      << " to height " << size[2]);
      const Image source = RandomImage(layout, size[0], size[1], rng);
      const Resampled got = ResampleLanczos3(source, 1000, size[2], 2);
      ASSERT_EQ(got.kind, Resampled::Kind::kNewImage);
      ASSERT_EQ(HeightOf(got.image), size[2]);
      bool wide = false;
      const std::vector<Plane> result = ResultPlanes(source, got.image, &wide);
      const std::vector<Plane> entering = EnteringPlanes(source);
      for (size_t i = 0; i < entering.size(); ++i) {
        // The height is passed twice: first as the number of rows to make, then as the target that
        // switches the vertical pass to its own scale. ResultPlanes has set wide by now.
        ASSERT_EQ(result[i].v, PlainResample(entering[i], size[2], wide, size[2]).v) << i;
      }
    }
  }
}

TEST(ResampleReference, SameBytesForAnyNumberOfWorkers) {
  std::mt19937 rng(99);
  // Taller than the sizes above, giving the workers more rows to share; 1x12 alone grows to 12000
  // rows. The plain reference is not run here, only the resampler against its own single-worker
  // result.
  const Size sizes[] = {{1, 12}, {700, 97}, {1500, 123}, {4000, 33}};
  for (int layout : {0, 2, 3, 4, 6, 11}) {
    for (const Size& size : sizes) {
      SCOPED_TRACE(testing::Message() << "layout " << layout << ", " << size.width << "x"
                                      << size.height);
      const Image source = RandomImage(layout, size.width, size.height, rng);
      const Resampled one = ResampleLanczos3(source, 1000, 0, 1);
      ASSERT_EQ(one.kind, Resampled::Kind::kNewImage);
      for (unsigned workers : {0u, 3u, 16u}) {
        const Resampled many = ResampleLanczos3(source, 1000, 0, workers);
        ASSERT_EQ(many.kind, Resampled::Kind::kNewImage);
        EXPECT_TRUE(SamePixels(one.image, many.image)) << workers << " workers";
      }
    }
  }
}

}  // namespace
}  // namespace r1k
