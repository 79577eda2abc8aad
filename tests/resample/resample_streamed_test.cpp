// The streamed resample (source rows made band by band while the first pass
// runs) against the resample of the whole source: the same bytes for every
// layout it takes (straight colour with any alpha included), at sizes around its bands, for any number of workers;
// and the ways it stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/image/image.h"
#include "platform/resample/resample.h"

namespace r1k {
namespace {

using Kind = Resampled::Kind;

template <typename Layout>
Layout RandomImage(uint32_t width, uint32_t height, uint32_t seed) {
  constexpr size_t kChannels =
      std::is_same_v<Layout, Gray8> || std::is_same_v<Layout, Gray16> ? 1 : 4;
  using Sample = typename decltype(Layout::pix)::value_type;
  std::mt19937 random(seed);
  Layout image;
  image.width = width;
  image.height = height;
  image.pix.resize(size_t{width} * height * kChannels);
  for (size_t i = 0; i < image.pix.size(); ++i) {
    // Opaque alpha keeps the premultiplied layouts' colours in range, as a
    // decoder makes them; straight layouts take any alpha.
    constexpr bool kPremultiplied =
        std::is_same_v<Layout, Rgba8Premul> || std::is_same_v<Layout, Rgba16Premul>;
    const bool opaque = kPremultiplied && i % 4 == 3;
    image.pix[i] = opaque ? static_cast<Sample>(~Sample{0}) : static_cast<Sample>(random());
  }
  return image;
}

// Produces the rows of `source` in whatever bands the resampler asks for,
// checking that it asks for them in order; fails at row `failAt`.
template <typename Layout>
SourceRows RowsOf(const Layout& source, uint32_t& next, uint32_t failAt = UINT32_MAX) {
  return [&source, &next, failAt](uint32_t first, uint32_t count, void* rows) {
    EXPECT_EQ(first, next);
    if (first != next || first + count > source.height) return false;
    if (failAt >= first && failAt < first + count) return false;
    const size_t rowSamples = source.pix.size() / source.height;
    std::memcpy(rows, source.pix.data() + first * rowSamples,
                count * rowSamples * sizeof(source.pix[0]));
    next += count;
    return true;
  };
}

template <typename Layout, typename Result = Layout>
void ExpectStreamedEqualsWhole(uint32_t width, uint32_t height, unsigned workers) {
  const Layout source = RandomImage<Layout>(width, height, width * 31 + height);
  const Resampled whole = ResampleLanczos3(source, 1000, 0, workers);
  Layout shape;
  shape.width = width;
  shape.height = height;
  uint32_t next = 0;
  const Resampled streamed = ResampleLanczos3Streamed(shape, 1000, 0, RowsOf(source, next), workers);
  const std::string what = std::to_string(Image(shape).index()) + " " + std::to_string(width) +
                           "x" + std::to_string(height) + " workers " + std::to_string(workers);
  ASSERT_EQ(whole.kind, Kind::kNewImage) << what;
  ASSERT_EQ(streamed.kind, Kind::kNewImage) << what;
  EXPECT_EQ(next, height) << "every row produced: " << what;
  ASSERT_EQ(streamed.image.index(), whole.image.index()) << what;
  const Result& a = std::get<Result>(streamed.image);
  const Result& b = std::get<Result>(whole.image);
  EXPECT_EQ(a.width, b.width) << what;
  EXPECT_EQ(a.height, b.height) << what;
  EXPECT_TRUE(a.pix == b.pix) << what;
}

// Sizes: enlarged, reduced, a single row, rows of more than one band
// (bands hold about 256 KiB of source), a height that is no multiple of the
// band, and a result of no rows.
TEST(ResampleStreamed, GivesTheBytesOfTheWholeResampleForEveryLayoutAndWorkerCount) {
  const std::pair<uint32_t, uint32_t> sizes[] = {
      {600, 401}, {2400, 97}, {999, 1}, {70000, 3}, {3001, 190}, {20000, 2}};
  for (unsigned workers : {1u, 2u, 0u}) {
    for (const auto& [w, h] : sizes) {
      ExpectStreamedEqualsWhole<Gray8>(w, h, workers);
      ExpectStreamedEqualsWhole<Gray16>(w, h, workers);
      ExpectStreamedEqualsWhole<Rgba8Premul>(w, h, workers);
      ExpectStreamedEqualsWhole<Rgba16Premul>(w, h, workers);
      ExpectStreamedEqualsWhole<Rgba8Straight, Rgba8Premul>(w, h, workers);
      ExpectStreamedEqualsWhole<Rgba16Straight, Rgba16Premul>(w, h, workers);
    }
  }
}

TEST(ResampleStreamed, StopsWhenTheSourceFailsAtAnyBand) {
  const Rgba8Premul source = RandomImage<Rgba8Premul>(4000, 200, 7);
  Rgba8Premul shape;
  shape.width = source.width;
  shape.height = source.height;
  for (uint32_t failAt : {0u, 17u, 100u, 199u}) {
    for (unsigned workers : {1u, 0u}) {
      uint32_t next = 0;
      const Resampled r =
          ResampleLanczos3Streamed(shape, 1000, 0, RowsOf(source, next, failAt), workers);
      EXPECT_EQ(r.kind, Kind::kSourceFailed) << failAt << " workers " << workers;
    }
  }
  // A result without rows still makes the whole source.
  const Gray8 flat = RandomImage<Gray8>(20000, 5, 3);
  Gray8 flatShape;
  flatShape.width = flat.width;
  flatShape.height = flat.height;
  uint32_t next = 0;
  EXPECT_EQ(ResampleLanczos3Streamed(flatShape, 1000, 0, RowsOf(flat, next, 4)).kind,
            Kind::kSourceFailed);
}

TEST(ResampleStreamed, KeepsTheSourceOrRefusesWithoutProducing) {
  auto never = [](uint32_t, uint32_t, void*) {
    ADD_FAILURE() << "no row should be asked for";
    return false;
  };
  Gray8 sameSize;
  sameSize.width = 1000;
  sameSize.height = 7;
  EXPECT_TRUE(ResampleKeepsSource(sameSize, 1000, 0));
  EXPECT_EQ(ResampleLanczos3Streamed(sameSize, 1000, 0, never).kind, Kind::kSource);
  Rgba8Premul empty;
  empty.width = 0;
  empty.height = 3;
  EXPECT_TRUE(ResampleKeepsSource(empty, 1000, 0));
  EXPECT_EQ(ResampleLanczos3Streamed(empty, 1000, 0, never).kind, Kind::kSource);

  Paletted paletted;
  paletted.width = 500;
  paletted.height = 5;
  paletted.palette.resize(2);
  EXPECT_FALSE(ResampleKeepsSource(paletted, 1000, 0));
  EXPECT_FALSE(StreamsLayoutOf(paletted));
  EXPECT_EQ(ResampleLanczos3Streamed(paletted, 1000, 0, never).kind, Kind::kTooLarge);
  Gray16 tall;
  tall.width = 1;
  tall.height = 5000000;  // billions of output rows
  EXPECT_EQ(ResampleLanczos3Streamed(tall, 1000, 0, never).kind, Kind::kTooLarge);
}

}  // namespace
}  // namespace r1k
