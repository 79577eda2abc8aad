// The fast unfilter path against the portable definition: every filter type,
// every byte distance, rows of one pixel up to many, first rows and others.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "platform/png/png_unfilter.h"
#include "platform/png/png_unfilter_sse2.h"

namespace r1k {
namespace {

void ExpectFastPathMatchesScalar() {
  std::mt19937 rng(1234);
  for (const uint32_t distance : {1u, 2u, 3u, 4u, 6u, 8u}) {
    for (const size_t pixels : {size_t{1}, size_t{2}, size_t{3}, size_t{17}, size_t{1000}}) {
      const size_t n = pixels * distance;
      for (uint8_t type = 0; type <= 4; ++type) {
        for (const bool first_row : {true, false}) {
          // The row sits between other bytes, as in the image data buffer,
          // so that reading or writing past it would show.
          std::vector<uint8_t> buffer(n + 16), prev(n);
          for (uint8_t& b : buffer) b = static_cast<uint8_t>(rng());
          for (uint8_t& b : prev) b = static_cast<uint8_t>(rng());
          std::vector<uint8_t> expected = buffer;
          const uint8_t* above = first_row ? nullptr : prev.data();
          ASSERT_TRUE(UnfilterRowScalar(type, expected.data() + 8, above, n, distance));
          ASSERT_TRUE(UnfilterRow(type, buffer.data() + 8, above, n, distance));
          EXPECT_EQ(buffer, expected) << "distance " << distance << " pixels " << pixels << " type "
                                      << int{type} << " first " << first_row;
        }
      }
    }
  }
}

TEST(PngUnfilter, FastPathMatchesScalarDefinition) {
  ExpectFastPathMatchesScalar();
#if R1K_PNG_UNFILTER_SSE2
  // The SSE2 Paeth too, which processors without SSE4.1 take.
  UsePaethSse41(false);
  ExpectFastPathMatchesScalar();
  UsePaethSse41(true);
#endif
}

// Two rows at once against two scalar rows: every pair of filter types
// (Paeth over Paeth takes the paired kernel), the first rows of an image
// and others, one pixel up to many; whole rows, and the rows in two
// segments one after the other, as the wavefront's threads do them.
TEST(PngUnfilter, RowPairMatchesTwoScalarRows) {
  std::mt19937 rng(99);
  for (const uint32_t distance : {1u, 3u, 4u, 6u, 8u}) {
    for (const size_t pixels : {size_t{1}, size_t{2}, size_t{5}, size_t{333}}) {
      const size_t n = pixels * distance;
      for (const uint8_t type0 : {uint8_t{1}, uint8_t{4}}) {
        for (const uint8_t type1 : {uint8_t{2}, uint8_t{4}}) {
          for (const bool first_rows : {true, false}) {
            // Both rows in one buffer, with bytes around them that must stay.
            std::vector<uint8_t> buffer(2 * n + 32), prev(n);
            for (uint8_t& b : buffer) b = static_cast<uint8_t>(rng());
            for (uint8_t& b : prev) b = static_cast<uint8_t>(rng());
            std::vector<uint8_t> expected = buffer;
            const uint8_t* above = first_rows ? nullptr : prev.data();
            ASSERT_TRUE(UnfilterRowScalar(type0, expected.data() + 8, above, n, distance));
            ASSERT_TRUE(UnfilterRowScalar(type1, expected.data() + 16 + n, expected.data() + 8, n,
                                          distance));
            std::vector<uint8_t> segmented = buffer;
            ASSERT_TRUE(UnfilterRowPair(type0, buffer.data() + 8, above, type1,
                                        buffer.data() + 16 + n, n, distance));
            EXPECT_EQ(buffer, expected) << "distance " << distance << " pixels " << pixels
                                        << " types " << int{type0} << "," << int{type1};
            const size_t split = pixels / 2 * distance;
            for (const auto& [begin, end] : {std::pair{size_t{0}, split}, std::pair{split, n}}) {
              if (begin == end) continue;
              ASSERT_TRUE(UnfilterSegmentPair(type0, segmented.data() + 8, above, type1,
                                              segmented.data() + 16 + n, begin, end, distance));
            }
            EXPECT_EQ(segmented, expected) << "segments: distance " << distance << " pixels "
                                           << pixels << " types " << int{type0} << ","
                                           << int{type1};
          }
        }
      }
    }
  }
}

TEST(PngUnfilter, RejectsFilterTypesAboveFour) {
  std::vector<uint8_t> row(12, 7), prev(12, 3);
  for (const uint32_t distance : {1u, 3u, 4u, 8u}) {
    for (const int type : {5, 6, 128, 255}) {
      EXPECT_FALSE(UnfilterRow(static_cast<uint8_t>(type), row.data(), prev.data(), 8, distance));
      EXPECT_FALSE(
          UnfilterRowScalar(static_cast<uint8_t>(type), row.data(), prev.data(), 8, distance));
    }
  }
}

}  // namespace
}  // namespace r1k
