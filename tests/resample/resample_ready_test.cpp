// The resample of rows made on the decoding thread while the workers run,
// converted by the workers themselves (or handed as the maker's own rows), against the resample of the whole source: the same
// bytes for every layout it takes (straight colour with any alpha
// included), reduced and enlarged, for any number of workers, with rows
// announced late and in uneven steps, each row reported done only once read;
// and the ways it stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/image/image.h"
#include "platform/resample/resample.h"
#include "resample/made_rows.h"

namespace r1k {
namespace {

using Kind = Resampled::Kind;

template <typename Layout>
Layout RandomImage(uint32_t width, uint32_t height, uint32_t seed) {
  constexpr size_t kChannels =
      std::is_same_v<Layout, Gray8> || std::is_same_v<Layout, Gray16> ? 1 : 4;
  using Sample = typename decltype(Layout::pix)::value_type;
  constexpr bool kPremultiplied =
      std::is_same_v<Layout, Rgba8Premul> || std::is_same_v<Layout, Rgba16Premul>;
  std::mt19937 random(seed);
  Layout image;
  image.width = width;
  image.height = height;
  image.pix.resize(size_t{width} * height * kChannels);
  for (size_t i = 0; i < image.pix.size(); ++i) {
    // Opaque alpha keeps the premultiplied layouts' colours in range, as a
    // decoder makes them; straight layouts take any alpha.
    const bool opaque = kPremultiplied && i % 4 == 3;
    image.pix[i] = opaque ? static_cast<Sample>(~Sample{0}) : static_cast<Sample>(random());
  }
  return image;
}

template <typename Layout>
Layout ShapeOf(const Layout& source) {
  Layout shape;
  shape.width = source.width;
  shape.height = source.height;
  return shape;
}

// How a test maker behaves: where it fails (returns false before announcing
// that row), where it claims success early, and whether it sleeps a random
// while between its announcements.
struct Maker {
  uint32_t failAt = UINT32_MAX;
  uint32_t stopAt = UINT32_MAX;
  bool slow = false;
};

// What the resampler has been told and has told: the rows announced, and
// the most rows it reported done.
struct Counts {
  std::atomic<uint32_t> announced{0};
  std::atomic<uint32_t> done{0};
};

// The rows of `source`, announced top to bottom in random steps of 1 to 20
// rows; a row converted before it was announced or after it was reported
// done is a failure.
template <typename Layout>
MadeRows RowsOf(const Layout& source, Counts& counts, Maker maker = {}) {
  MadeRows rows;
  rows.make = [&source, &counts, maker](const std::function<void(uint32_t)>& ready) {
    std::mt19937 random(source.width + source.height);
    for (uint32_t y = 0; y < source.height;) {
      const uint32_t next = std::min<uint32_t>(source.height, y + 1 + random() % 20);
      if (maker.failAt < next) return false;
      if (maker.stopAt < next) return true;
      if (maker.slow) std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
      counts.announced.store(next);
      ready(next);
      y = next;
    }
    return true;
  };
  rows.convert = [&source, &counts](uint32_t y, void* out) {
    if (y >= counts.announced.load()) ADD_FAILURE() << "row " << y << " read before it was ready";
    if (y < counts.done.load()) ADD_FAILURE() << "row " << y << " read after it was done";
    const size_t rowSamples = source.pix.size() / source.height;
    std::memcpy(out, source.pix.data() + y * rowSamples, rowSamples * sizeof(source.pix[0]));
  };
  rows.done = [&counts](uint32_t rows) {
    if (rows > counts.announced.load()) ADD_FAILURE() << rows << " rows done, not all made";
    uint32_t done = counts.done.load();
    while (rows > done && !counts.done.compare_exchange_weak(done, rows)) {
    }
  };
  return rows;
}

template <typename Layout, typename Result = Layout>
void ExpectReadyEqualsWhole(uint32_t width, uint32_t height, uint32_t outWidth, unsigned workers,
                            bool slow) {
  const Layout source = RandomImage<Layout>(width, height, width * 31 + height);
  const Resampled whole = ResampleLanczos3(source, outWidth, 0, workers);
  Counts counts;
  MadeRows rows = RowsOf(source, counts, {.slow = slow});
  // Without `done` the rows are simply not reported; a reader may hand its
  // own rows rather than write them.
  if (workers == 3) {
    rows.done = nullptr;
    rows.convert = nullptr;
    rows.row = [&source, &counts](uint32_t y) -> const void* {
      if (y >= counts.announced.load()) ADD_FAILURE() << "row " << y << " read before it was ready";
      return source.pix.data() + y * (source.pix.size() / source.height);
    };
  }
  const Resampled ready = ResampleMade(ShapeOf(source), outWidth, 0, rows, workers);
  const std::string what = std::to_string(Image(source).index()) + " " + std::to_string(width) +
                           "x" + std::to_string(height) + " to " + std::to_string(outWidth) +
                           " workers " + std::to_string(workers);
  ASSERT_EQ(whole.kind, Kind::kNewImage) << what;
  ASSERT_EQ(ready.kind, Kind::kNewImage) << what;
  EXPECT_EQ(counts.announced.load(), height) << "every row made: " << what;
  if (rows.done && WidthOf(whole.image) != 0 && HeightOf(whole.image) != 0) {
    EXPECT_EQ(counts.done.load(), height) << "every row done: " << what;
  }
  ASSERT_EQ(ready.image.index(), whole.image.index()) << what;
  const Result& a = std::get<Result>(ready.image);
  const Result& b = std::get<Result>(whole.image);
  EXPECT_EQ(a.width, b.width) << what;
  EXPECT_EQ(a.height, b.height) << what;
  EXPECT_TRUE(a.pix == b.pix) << what;
}

template <typename Layout, typename Result = Layout>
void ExpectReadyEqualsWholeAtEverySize(unsigned workers) {
  struct Size {
    uint32_t width, height, outWidth;
  };
  // Reduced, enlarged, a single row, heights around the waking step (every
  // 8 rows), and results of no rows and of no columns.
  const Size sizes[] = {{2400, 97, 1000}, {600, 401, 1000}, {999, 1, 1000}, {1300, 8, 1000},
                        {1300, 9, 1000},  {20000, 2, 1000}, {300, 30, 0}};
  for (const Size& s : sizes) {
    ExpectReadyEqualsWhole<Layout, Result>(s.width, s.height, s.outWidth, workers, false);
  }
  ExpectReadyEqualsWhole<Layout, Result>(1500, 60, 1000, workers, true);
}

TEST(ResampleReady, GivesTheBytesOfTheWholeResampleForEveryLayoutAndWorkerCount) {
  for (unsigned workers : {1u, 3u, 0u}) {
    ExpectReadyEqualsWholeAtEverySize<Gray8>(workers);
    ExpectReadyEqualsWholeAtEverySize<Gray16>(workers);
    ExpectReadyEqualsWholeAtEverySize<Rgba8Premul>(workers);
    ExpectReadyEqualsWholeAtEverySize<Rgba16Premul>(workers);
    ExpectReadyEqualsWholeAtEverySize<Rgba8Straight, Rgba8Premul>(workers);
    ExpectReadyEqualsWholeAtEverySize<Rgba16Straight, Rgba16Premul>(workers);
  }
}

TEST(ResampleReady, FailsWhenTheRowsCannotBeMade) {
  const Rgba8Straight source = RandomImage<Rgba8Straight>(4000, 200, 7);
  for (unsigned workers : {1u, 0u}) {
    for (uint32_t failAt : {0u, 17u, 100u, 199u}) {
      Counts counts;
      EXPECT_EQ(ResampleMade(ShapeOf(source), 1000, 0,
                                      RowsOf(source, counts, {.failAt = failAt}), workers)
                    .kind,
                Kind::kSourceFailed)
          << "fails at " << failAt << " workers " << workers;
    }
    // A maker that claims success without making every row has failed.
    Counts counts;
    EXPECT_EQ(ResampleMade(ShapeOf(source), 1000, 0,
                                    RowsOf(source, counts, {.stopAt = 150}), workers)
                  .kind,
              Kind::kSourceFailed);
  }
  // A result without rows still makes the whole source, and fails with it.
  const Gray16 flat = RandomImage<Gray16>(20000, 5, 3);
  Counts counts;
  EXPECT_EQ(ResampleMade(ShapeOf(flat), 1000, 0, RowsOf(flat, counts, {.failAt = 4}))
                .kind,
            Kind::kSourceFailed);
}

// A decoder that gives up without finishing: destroying the resample lets
// its waiting workers go, whatever rows were announced.
TEST(ResampleReady, StopsWhenDestroyedUnfinished) {
  const Gray8 source = RandomImage<Gray8>(3000, 300, 11);
  for (uint32_t announced : {0u, 40u, 299u}) {
    Counts counts;
    const MadeRows rows = RowsOf(source, counts);
    MadeRowsReader reader(rows);
    Kind kind;
    std::unique_ptr<StreamedResample> resample =
        StartResample(ShapeOf(source), {&reader, nullptr}, 1000, 0, kind, 4);
    ASSERT_NE(resample, nullptr);
    counts.announced.store(announced);
    resample->AnnounceRows(announced);
    resample.reset();
  }
}

TEST(ResampleReady, KeepsTheSourceOrRefusesWithoutMaking) {
  MadeRows never;
  never.make = [](const std::function<void(uint32_t)>&) {
    ADD_FAILURE() << "no row should be made";
    return false;
  };
  never.convert = [](uint32_t, void*) { ADD_FAILURE() << "no row should be read"; };
  Gray8 sameSize;
  sameSize.width = 1000;
  sameSize.height = 7;
  EXPECT_TRUE(ResampleKeepsSource(sameSize, 1000, 0));
  EXPECT_EQ(ResampleMade(sameSize, 1000, 0, never).kind, Kind::kSource);
  Rgba16Straight empty;
  empty.width = 0;
  empty.height = 3;
  EXPECT_TRUE(ResampleKeepsSource(empty, 1000, 0));
  EXPECT_EQ(ResampleMade(empty, 1000, 0, never).kind, Kind::kSource);
  // Planar layouts are handed over, not read.
  YCbCr planar;
  planar.width = 500;
  planar.height = 5;
  EXPECT_FALSE(ResampleKeepsSource(planar, 1000, 0));
  EXPECT_EQ(ResampleMade(planar, 1000, 0, never).kind, Kind::kTooLarge);
  EXPECT_EQ(ResampleMade(Cmyk8{500, 5, {}}, 1000, 0, never).kind, Kind::kTooLarge);
  Gray16 tall;
  tall.width = 1;
  tall.height = 5000000;  // billions of output rows
  EXPECT_EQ(ResampleMade(tall, 1000, 0, never).kind, Kind::kTooLarge);
}

}  // namespace
}  // namespace r1k
