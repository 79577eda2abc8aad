// Both passes through the ring of intermediate rows against the whole first
// pass followed by the vertical pass: the same bytes for reductions and
// enlargements, for the smallest ring (which wraps every few bands, and
// whose copied first rows carry the filters across its end), a middling one
// and the one the workers choose, with 1 to 8 workers and rows that come
// late.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "platform/resample/resample_kernels.h"
#include "platform/resample/resample_planes.h"
#include "platform/resample/resample_ring.h"

namespace r1k::resample {
namespace {

struct Shape {
  uint32_t width, height, outWidth, outHeight;
};

template <typename T, int channels>
void ExpectRingMatchesPlanes(const Shape& shape) {
  Geometry g;
  g.width = shape.width;
  g.height = shape.height;
  g.outWidth = shape.outWidth;
  g.outHeight = shape.outHeight;
  g.scaleX = static_cast<double>(g.width) / g.outWidth;
  g.scaleY = static_cast<double>(g.height) / g.outHeight;
  Tables tables;
  ASSERT_TRUE(BuildTables<T>(g, 0, tables));

  std::mt19937 random(g.width * 7 + g.height);
  const size_t width = size_t{g.width} * channels;
  std::vector<T> source(width * g.height);
  for (T& sample : source) sample = static_cast<T>(random());

  std::vector<T> expected(size_t{g.outWidth} * channels * g.outHeight);
  PlaneJob<T> job{g, &tables, {}, &expected};
  job.source.pix = source.data();
  ASSERT_TRUE((ResamplePlanes<T, channels>(&job, 1, 1)));

  const PlaneKernels<T, channels> kernels(tables, size_t{g.outWidth} * channels);
  for (size_t ringRows : {size_t{1}, size_t{37}, size_t{0}}) {
    for (unsigned workers : {1u, 3u, 8u}) {
      SCOPED_TRACE(testing::Message() << g.width << "x" << g.height << " ring " << ringRows
                                      << " workers " << workers);
      RingFirstPass<T> first;
      first.scratchBytes = 16;
      first.filterRow = [&](uint32_t y, void* scratch, T* out) {
        ASSERT_NE(scratch, nullptr);
        if (y % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        kernels.Row(source.data() + y * width, g.width, tables.x, out);
      };
      std::vector<T> out(expected.size(), T{0});
      ASSERT_TRUE((ResampleThroughRing<T, channels>(g, tables, kernels, first, out, workers,
                                                    ringRows)));
      EXPECT_TRUE(out == expected);
    }
  }
}

TEST(ResampleRing, MatchesTheWholeIntermediate) {
  // Wide enough that bands are a few rows, so that the smallest ring wraps.
  const Shape reduced{3100, 1203, 1000, 388};  // 3.1 times smaller
  const Shape enlarged{600, 97, 1000, 162};    // 1.7 times larger
  const Shape strongly{4500, 801, 1000, 178};  // 4.5 times smaller: filters of 30 rows
  for (const Shape& shape : {reduced, enlarged, strongly}) {
    ExpectRingMatchesPlanes<uint8_t, 1>(shape);
    ExpectRingMatchesPlanes<uint8_t, 4>(shape);
    ExpectRingMatchesPlanes<uint16_t, 4>(shape);
  }
}

}  // namespace
}  // namespace r1k::resample
