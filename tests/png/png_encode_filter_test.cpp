// The encoder's filter choice: the smallest sum of magnitudes, ties to the
// earlier candidate in the order Up, Paeth, None, Sub, Average, each row
// predicted from the unfiltered row above; and the filtered data read back
// by libpng at every pixel distance.
#include "platform/png/png_filter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/png/png_encode_rows.h"
#include "platform/png/png_encode_scanlines.h"
#include "platform/png/png_encoder.h"
#include "png/png_encode_support.h"

namespace r1k {
namespace {

using Row = std::vector<uint8_t>;

// Rows of 8 grey bytes, each with the filter it must get below the row
// before it (zeros above the first). The costs of Up, Paeth, None, Sub,
// Average are given for each.
struct RowCase {
  Row row;
  PngFilter expected;
};
const std::vector<RowCase> kRows = {
    // 519, 281, 519, 281, 476: Paeth equals Sub below a zero row and comes first.
    {{17, 186, 143, 135, 150, 174, 5, 5}, PngFilter::kPaeth},
    // 381, 381, 482, 447, 448: Up and Paeth tie, Up comes first.
    {{164, 3, 176, 154, 194, 200, 34, 53}, PngFilter::kUp},
    // 474, 624, 450, 544, 629
    {{255, 8, 145, 200, 102, 47, 221, 90}, PngFilter::kNone},
    // 485, 338, 395, 301, 500
    {{40, 128, 128, 189, 255, 238, 8, 5}, PngFilter::kSub},
    // 474, 494, 413, 522, 346
    {{5, 40, 40, 200, 43, 138, 57, 202}, PngFilter::kAverage},
    // 357, 455, 488, 604, 439
    {{226, 128, 0, 202, 70, 167, 163, 232}, PngFilter::kUp},
};

TEST(PngEncodeFilterTest, MagnitudeCountsBytesAsSigned) {
  const Row row = {127, 128, 129, 255, 0};
  const Row zeros(row.size(), 0);
  EXPECT_EQ(PngFilterCost(PngFilter::kNone, row.data(), zeros.data(), row.size(), 1),
            127u + 128u + 127u + 1u);
  // Sub: 127, 1, 1, 126, 1 (0 - 255 wraps to 1).
  EXPECT_EQ(PngFilterCost(PngFilter::kSub, row.data(), zeros.data(), row.size(), 1),
            127u + 1u + 1u + 126u + 1u);
}

// The filters as the standard writes them, byte by byte: the definition the
// vector kernels (Paeth in SSE2) must give exactly, bytes and sums alike.
uint8_t PlainFiltered(PngFilter filter, const Row& row, const Row& prev, size_t i, size_t bpp) {
  const int x = row[i], a = i >= bpp ? row[i - bpp] : 0, b = prev[i];
  const int c = i >= bpp ? prev[i - bpp] : 0;
  int predicted = 0;
  switch (filter) {
    case PngFilter::kNone: break;
    case PngFilter::kSub: predicted = a; break;
    case PngFilter::kUp: predicted = b; break;
    case PngFilter::kAverage: predicted = (a + b) / 2; break;
    case PngFilter::kPaeth: {
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      predicted = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
      break;
    }
  }
  return static_cast<uint8_t>(x - predicted);
}

TEST(PngEncodeFilterTest, EveryFilterGivesThePlainDefinitionAndTheChoiceItsCosts) {
  std::mt19937 random(3);
  for (size_t bpp : {1, 2, 3, 4, 6, 8}) {
    for (size_t size : {1, 2, 5, 8, 15, 16, 17, 31, 33, 40, 1000, 6007}) {
      Row row(size), prev(size);
      for (size_t i = 0; i < size; ++i) {
        // Runs of equal bytes as well as noise, so that every branch of the
        // Paeth predictor is taken, ties included.
        row[i] = static_cast<uint8_t>(random() % 3 == 0 ? 128 : random());
        prev[i] = static_cast<uint8_t>(random() % 3 == 0 ? row[i] : random());
      }
      uint64_t costs[5] = {};
      for (PngFilter filter : {PngFilter::kNone, PngFilter::kSub, PngFilter::kUp,
                               PngFilter::kAverage, PngFilter::kPaeth}) {
        SCOPED_TRACE("filter " + std::to_string(static_cast<int>(filter)) + ", distance " +
                     std::to_string(bpp) + ", " + std::to_string(size) + " bytes");
        Row want(size + 1);
        want[0] = static_cast<uint8_t>(filter);
        uint64_t cost = 0;
        for (size_t i = 0; i < size; ++i) {
          want[i + 1] = PlainFiltered(filter, row, prev, i, bpp);
          cost += want[i + 1] < 128 ? want[i + 1] : 256 - want[i + 1];
        }
        Row out(size + 1);
        ApplyPngFilter(filter, row.data(), prev.data(), size, bpp, out.data());
        EXPECT_EQ(out, want);
        EXPECT_EQ(PngFilterCost(filter, row.data(), prev.data(), size, bpp), cost);
        costs[static_cast<int>(filter)] = cost;
      }
      PngFilter cheapest = PngFilter::kUp;
      for (PngFilter f : {PngFilter::kPaeth, PngFilter::kNone, PngFilter::kSub, PngFilter::kAverage})
        if (costs[static_cast<int>(f)] < costs[static_cast<int>(cheapest)]) cheapest = f;
      EXPECT_EQ(ChoosePngFilter(row.data(), prev.data(), size, bpp), cheapest)
          << "distance " << bpp << ", " << size << " bytes";
    }
  }
}

TEST(PngEncodeFilterTest, ChoosesSmallestSumWithTiesToEarlierCandidate) {
  Row above(8, 0);
  for (const RowCase& c : kRows) {
    EXPECT_EQ(ChoosePngFilter(c.row.data(), above.data(), 8, 1), c.expected);
    above = c.row;
  }
  // Identical rows: every filter but Sub and Average costs 0; Up is first.
  const Row flat(12, 77);
  EXPECT_EQ(ChoosePngFilter(flat.data(), flat.data(), flat.size(), 3), PngFilter::kUp);
}

TEST(PngEncodeFilterTest, WrittenFilterBytesFollowTheChoice) {
  Gray8 image{8, static_cast<uint32_t>(kRows.size()), {}};
  std::vector<int> expected;
  for (const RowCase& c : kRows) {
    image.pix.insert(image.pix.end(), c.row.begin(), c.row.end());
    expected.push_back(static_cast<int>(c.expected));
  }
  MemorySink sink;
  ASSERT_TRUE(EncodePng(image, sink));
  std::vector<uint8_t> scanlines;
  ASSERT_TRUE(test::Inflate(test::JoinIdat(test::SplitChunks(sink.bytes)), scanlines));
  EXPECT_EQ(test::FilterTypes(scanlines, 8), expected);
  EXPECT_EQ(test::DecodeWithLibpng(sink.bytes).samples,
            std::vector<uint16_t>(image.pix.begin(), image.pix.end()));
}

// Smooth ramps with noise, so that rows take different filters.
template <class T>
std::vector<T> Texture(size_t width, size_t height, size_t channels, uint32_t scale) {
  std::vector<T> v(width * height * channels);
  uint32_t seed = 12345;
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      for (size_t c = 0; c < channels; ++c) {
        seed = seed * 1664525u + 1013904223u;
        const uint32_t noise = (y % 5 == 0) ? seed >> 24 : (seed >> 29);
        const uint32_t ramp = static_cast<uint32_t>(x * (c + 1) * 3 + y * 2 + (x * y) % 7);
        v[(y * width + x) * channels + c] = static_cast<T>((ramp + noise) * scale);
      }
    }
  }
  return v;
}

TEST(PngEncodeFilterTest, FilteredRowsDecodeBackAtEveryPixelDistance) {
  const uint32_t w = 41, h = 29;
  std::vector<uint8_t> rgba8 = Texture<uint8_t>(w, h, 4, 1);
  std::vector<uint16_t> rgba16 = Texture<uint16_t>(w, h, 4, 257);
  std::vector<uint8_t> opaque8 = rgba8;
  std::vector<uint16_t> opaque16 = rgba16;
  for (size_t i = 3; i < opaque8.size(); i += 4) opaque8[i] = 255, opaque16[i] = 65535;
  rgba8[3] = 0;  // surely not opaque
  rgba16[3] = 0;

  struct Case {
    Image image;
    size_t distance;
    size_t channels;  // as written
  };
  const std::vector<Case> cases = {
      {Gray8{w, h, Texture<uint8_t>(w, h, 1, 1)}, 1, 1},
      {Gray16{w, h, Texture<uint16_t>(w, h, 1, 257)}, 2, 1},
      {Rgba8Straight{w, h, opaque8}, 3, 3},
      {Rgba8Straight{w, h, rgba8}, 4, 4},
      {Rgba16Straight{w, h, opaque16}, 6, 3},
      {Rgba16Straight{w, h, rgba16}, 8, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    MemorySink sink;
    ASSERT_TRUE(EncodePng(c.image, sink));
    std::vector<uint8_t> scanlines;
    ASSERT_TRUE(test::Inflate(test::JoinIdat(test::SplitChunks(sink.bytes)), scanlines));
    const std::vector<int> filters = test::FilterTypes(scanlines, w * c.distance);
    ASSERT_EQ(filters.size(), h);
    bool used[5] = {};
    for (int f : filters) used[f] = true;
    EXPECT_GE(used[0] + used[1] + used[2] + used[3] + used[4], 3);

    // Samples as stored, alpha dropped when opaque.
    std::vector<uint16_t> expected;
    std::visit(
        [&](const auto& im) {
          using T = std::decay_t<decltype(im)>;
          if constexpr (std::is_same_v<T, Gray8> || std::is_same_v<T, Gray16> ||
                        std::is_same_v<T, Rgba8Straight> || std::is_same_v<T, Rgba16Straight>) {
            const size_t stored = im.pix.size() / (size_t{w} * h);
            for (size_t i = 0; i < im.pix.size(); ++i) {
              if (c.channels == 3 && i % stored == 3) continue;
              expected.push_back(im.pix[i]);
            }
          }
        },
        c.image);
    EXPECT_EQ(test::DecodeWithLibpng(sink.bytes).samples, expected);
  }
}

// Alpha is checked over every pixel of a large image, in whichever
// stretch the one pixel that is not opaque lies.
TEST(PngEncodeFilterTest, OneTranslucentPixelAnywhereKeepsAlpha) {
  const uint32_t w = 1000, h = 700;
  const size_t pixels = size_t{w} * h;
  for (size_t at : {size_t{0}, pixels / 2, pixels - 1, pixels}) {
    std::vector<uint8_t> pix8(4 * pixels, 255);
    std::vector<uint16_t> pix16(4 * pixels, 65535);
    if (at < pixels) pix8[4 * at + 3] = 254, pix16[4 * at + 3] = 65534;
    const int expected = at < pixels ? 6 : 2;
    EXPECT_EQ(ChoosePngFormat(Rgba8Premul{w, h, pix8}).colourType, expected) << at;
    EXPECT_EQ(ChoosePngFormat(Rgba16Premul{w, h, pix16}).colourType, expected) << at;
  }
}

// Keeps everything written to it.
class CapturingStream final : public ZlibStream {
 public:
  bool Write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  bool Finish() override { return true; }
  std::vector<uint8_t> bytes;
};

TEST(PngEncodeFilterTest, ParallelBandsGiveTheSerialScanlines) {
  // Several batches of several bands each.
  const uint32_t w = 2000, h = 1300;
  std::vector<uint8_t> pix = Texture<uint8_t>(w, h, 4, 1);
  for (size_t i = 3; i < pix.size(); i += 4) pix[i] = uint8_t(pix[i] | 0x80);
  const Image image = Rgba8Premul{w, h, pix};
  const PngFormat format = ChoosePngFormat(image);
  ASSERT_EQ(format.colourType, 6);
  CapturingStream parallel;
  ASSERT_TRUE(WritePngScanlines(image, format, parallel));

  // The definition: row after row on one thread.
  const PngRowPacker packer(image, format);
  const size_t rowBytes = format.rowBytes;
  std::vector<uint8_t> above(rowBytes, 0), row(rowBytes), serial(h * (rowBytes + 1));
  for (uint32_t y = 0; y < h; ++y) {
    packer.PackRow(y, row.data(), nullptr);
    FilterPngRowAdaptive(row.data(), above.data(), rowBytes, 4, &serial[y * (rowBytes + 1)]);
    above.swap(row);
  }
  EXPECT_TRUE(parallel.bytes == serial);
}

}  // namespace
}  // namespace r1k
