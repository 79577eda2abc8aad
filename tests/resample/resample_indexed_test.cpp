// The paletted source made on a thread of its own while the first pass runs
// against the resample of the whole paletted image: the same bytes for any
// palette (alpha, indices past its end), at sizes around the steps at which
// the making thread wakes the workers, for any number of workers; and the
// ways it stops.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/image/image.h"
#include "platform/resample/resample.h"
#include "resample/made_rows.h"

namespace r1k {
namespace {

using Kind = Resampled::Kind;

// Random indices below `indices` into a random palette of `entries` colours
// (alpha among them, 0 and 255 included), as a decoder never makes them
// when indices > entries: the whole resample reads those as transparent
// black, and so must the streamed one.
Paletted RandomPaletted(uint32_t width, uint32_t height, uint32_t entries, uint32_t indices,
                        uint32_t seed) {
  std::mt19937 random(seed);
  Paletted image;
  image.width = width;
  image.height = height;
  image.palette.resize(entries);
  for (uint32_t i = 0; i < entries; ++i) {
    PaletteEntry& e = image.palette[i];
    e = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
         static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
    if (i % 3 == 0) e.a = i % 2 == 0 ? 255 : 0;
  }
  image.index.resize(size_t{width} * height);
  for (uint8_t& index : image.index) index = static_cast<uint8_t>(random() % indices);
  return image;
}

// Rows of `source`, made top to bottom, each announced as it is made;
// `failAt` (when below the height) fails there, `stopAt` returns success
// early.
MadeRows RowsOf(const Paletted& source, uint32_t failAt = UINT32_MAX,
                   uint32_t stopAt = UINT32_MAX) {
  MadeRows rows;
  rows.make = [&source, failAt, stopAt](const std::function<void(uint32_t)>& ready) {
    for (uint32_t y = 0; y < source.height; ++y) {
      if (y == failAt) return false;
      if (y == stopAt) return true;
      ready(y + 1);
    }
    return true;
  };
  rows.row = [&source](uint32_t y) { return source.index.data() + size_t{y} * source.width; };
  return rows;
}

Paletted ShapeOf(const Paletted& source) {
  return Paletted{source.width, source.height, {}, source.palette};
}

void ExpectIndexedEqualsWhole(const Paletted& source, unsigned workers, const std::string& what) {
  const Resampled whole = ResampleLanczos3(source, 1000, 0, workers);
  const Resampled streamed = ResampleMade(ShapeOf(source), 1000, 0, RowsOf(source), workers);
  ASSERT_EQ(whole.kind, Kind::kNewImage) << what;
  ASSERT_EQ(streamed.kind, Kind::kNewImage) << what;
  ASSERT_TRUE(std::holds_alternative<Rgba16Premul>(streamed.image)) << what;
  const Rgba16Premul& a = std::get<Rgba16Premul>(streamed.image);
  const Rgba16Premul& b = std::get<Rgba16Premul>(whole.image);
  EXPECT_EQ(a.width, b.width) << what;
  EXPECT_EQ(a.height, b.height) << what;
  EXPECT_TRUE(a.pix == b.pix) << what;
}

// Sizes: enlarged, reduced, a single row, heights around the waking step
// (every 8 rows) and a result of no rows. Palettes: one entry, a few, all
// 256, and indices past the end of a short one.
TEST(ResampleIndexed, GivesTheBytesOfTheWholeResampleForAnyPaletteAndWorkerCount) {
  const std::pair<uint32_t, uint32_t> sizes[] = {{600, 401}, {3001, 190}, {999, 1}, {1200, 7},
                                                 {1200, 8},  {1200, 9},   {2500, 17}, {20000, 2}};
  struct PaletteCase {
    uint32_t entries, indices;
  };
  const PaletteCase palettes[] = {{1, 1}, {5, 5}, {256, 256}, {3, 256}};
  for (unsigned workers : {1u, 2u, 3u, 0u}) {
    for (const auto& [w, h] : sizes) {
      for (const PaletteCase& p : palettes) {
        const Paletted source = RandomPaletted(w, h, p.entries, p.indices, w * 7 + h + p.entries);
        ExpectIndexedEqualsWhole(source, workers,
                                 std::to_string(w) + "x" + std::to_string(h) + " palette " +
                                     std::to_string(p.entries) + "/" + std::to_string(p.indices) +
                                     " workers " + std::to_string(workers));
      }
    }
  }
}

// Rows that come late (the making thread sleeps between them) give the same
// result: the workers wait for each row they need.
TEST(ResampleIndexed, WaitsForRowsMadeSlowly) {
  const Paletted source = RandomPaletted(1500, 40, 16, 16, 5);
  MadeRows rows = RowsOf(source);
  rows.make = [&source](const std::function<void(uint32_t)>& ready) {
    for (uint32_t y = 0; y < source.height; ++y) {
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      ready(y + 1);
    }
    return true;
  };
  const Resampled whole = ResampleLanczos3(source, 1000, 0);
  const Resampled streamed = ResampleMade(ShapeOf(source), 1000, 0, rows);
  ASSERT_EQ(streamed.kind, Kind::kNewImage);
  EXPECT_TRUE(std::get<Rgba16Premul>(streamed.image).pix == std::get<Rgba16Premul>(whole.image).pix);
}

TEST(ResampleIndexed, FailsWhenTheRowsCannotBeMade) {
  const Paletted source = RandomPaletted(4000, 200, 40, 40, 7);
  for (unsigned workers : {1u, 0u}) {
    for (uint32_t failAt : {0u, 17u, 199u}) {
      EXPECT_EQ(ResampleMade(ShapeOf(source), 1000, 0, RowsOf(source, failAt), workers).kind,
                Kind::kSourceFailed)
          << "fails at " << failAt << " workers " << workers;
    }
    // A maker that claims success without making every row has failed.
    EXPECT_EQ(ResampleMade(ShapeOf(source), 1000, 0,
                                      RowsOf(source, UINT32_MAX, 150), workers)
                  .kind,
              Kind::kSourceFailed);
  }
  MadeRows throwing = RowsOf(source);
  throwing.make = [](const std::function<void(uint32_t)>& ready) -> bool {
    ready(3);
    throw std::bad_alloc();
  };
  EXPECT_EQ(ResampleMade(ShapeOf(source), 1000, 0, throwing).kind, Kind::kSourceFailed);

  // A result without rows still makes the whole source.
  const Paletted flat = RandomPaletted(20000, 5, 2, 2, 3);
  bool made = false;
  MadeRows counted = RowsOf(flat);
  counted.make = [&flat, &made](const std::function<void(uint32_t)>& ready) {
    for (uint32_t y = 0; y < flat.height; ++y) ready(y + 1);
    made = true;
    return true;
  };
  const Resampled empty = ResampleMade(ShapeOf(flat), 1000, 0, counted);
  EXPECT_EQ(empty.kind, Kind::kNewImage);
  EXPECT_TRUE(made);
  EXPECT_EQ(HeightOf(empty.image), 0u);
  EXPECT_EQ(ResampleMade(ShapeOf(flat), 1000, 0, RowsOf(flat, 4)).kind,
            Kind::kSourceFailed);
}

TEST(ResampleIndexed, KeepsTheSourceOrRefusesWithoutMaking) {
  MadeRows never;
  never.make = [](const std::function<void(uint32_t)>&) {
    ADD_FAILURE() << "no row should be made";
    return false;
  };
  never.row = [](uint32_t) -> const uint8_t* { return nullptr; };
  const std::vector<PaletteEntry> palette(2);
  EXPECT_EQ(ResampleMade(Paletted{1000, 7, {}, palette}, 1000, 0, never).kind,
            Kind::kSource);
  EXPECT_EQ(ResampleMade(Paletted{0, 3, {}, palette}, 1000, 0, never).kind,
            Kind::kSource);
  // Billions of output rows.
  EXPECT_EQ(ResampleMade(Paletted{1, 5000000, {}, palette}, 1000, 0, never).kind,
            Kind::kTooLarge);
}

}  // namespace
}  // namespace r1k
