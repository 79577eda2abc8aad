// The fed resample (rows handed over plane by plane, in any order, from
// several threads, through rings of intermediate rows) against the resample
// of the whole source: the same bytes
// for grey and for YCbCr at every chroma ratio, reduced and enlarged, for any
// number of workers, whether finished whole or made line by line; and the
// sources it does not take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/image/image.h"
#include "platform/resample/resample.h"

namespace r1k {
namespace {

using Kind = Resampled::Kind;

std::vector<uint8_t> Noise(size_t n, std::mt19937& random) {
  std::vector<uint8_t> v(n);
  for (uint8_t& s : v) s = static_cast<uint8_t>(random());
  return v;
}

YCbCr RandomYCbCr(uint32_t w, uint32_t h, ChromaRatio ratio) {
  std::mt19937 random(w * 7 + h);
  const size_t chroma = size_t{ChromaWidth(w, ratio)} * ChromaHeight(h, ratio);
  return YCbCr{w, h, ratio, Noise(size_t{w} * h, random), Noise(chroma, random),
               Noise(chroma, random)};
}

// One plane's rows in bands of 8 (as a decoder hands them over).
struct Band {
  int plane;
  uint32_t first, count;
  const uint8_t* rows;
  uint32_t width;
};

void AddBands(int plane, const std::vector<uint8_t>& pix, uint32_t w, uint32_t h,
              std::vector<Band>& bands) {
  for (uint32_t first = 0; first < h; first += 8) {
    bands.push_back({plane, first, std::min(8u, h - first), pix.data() + size_t{first} * w, w});
  }
}

// Feeds the bands in a shuffled order from four threads.
void Feed(std::vector<Band> bands, StreamedRows& sink) {
  std::shuffle(bands.begin(), bands.end(), std::mt19937(5));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = t; i < bands.size(); i += 4) {
        const Band& b = bands[i];
        sink.TakeRows(b.plane, b.first, b.count, b.rows, b.width);
      }
    });
  }
  for (std::thread& t : threads) t.join();
}

// A fed resample given every row of the source; null when it was refused
// (with `kind` telling why).
std::unique_ptr<StreamedResample> FedWhole(const Image& source, unsigned workers, Kind& kind) {
  std::unique_ptr<StreamedResample> fed = StartResample(source, {}, 1000, 0, kind, workers);
  if (fed == nullptr) return nullptr;
  std::vector<Band> bands;
  if (const auto* ycc = std::get_if<YCbCr>(&source)) {
    const uint32_t cw = ChromaWidth(ycc->width, ycc->ratio);
    const uint32_t ch = ChromaHeight(ycc->height, ycc->ratio);
    AddBands(0, ycc->y, ycc->width, ycc->height, bands);
    AddBands(1, ycc->cb, cw, ch, bands);
    AddBands(2, ycc->cr, cw, ch, bands);
  } else {
    const Gray8& grey = std::get<Gray8>(source);
    AddBands(0, grey.pix, grey.width, grey.height, bands);
  }
  Feed(bands, *fed);
  return fed;
}

Resampled Fed(const Image& source, unsigned workers) {
  Kind kind;
  std::unique_ptr<StreamedResample> fed = FedWhole(source, workers, kind);
  if (fed == nullptr) return {kind, {}};
  return fed->Finish(true);
}

// The result made line by line (FinishAsLines), lines asked for in a
// shuffled order from four threads, assembled as the image Finish yields.
Resampled FedAsLines(const Image& source, unsigned workers) {
  Kind kind;
  std::unique_ptr<StreamedResample> fed = FedWhole(source, workers, kind);
  if (fed == nullptr) return {kind, {}};
  const PlaneLineSource* lines = fed->FinishAsLines();
  if (lines == nullptr) return {Kind::kTooLarge, {}};
  const uint32_t w = lines->LineWidth();
  const uint32_t h = lines->LineCount();
  const int planes = lines->PlaneCount();
  std::vector<std::vector<uint8_t>> pix(3, std::vector<uint8_t>(size_t{w} * h));
  std::vector<uint32_t> order(h);
  for (uint32_t y = 0; y < h; ++y) order[y] = y;
  std::shuffle(order.begin(), order.end(), std::mt19937(9));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = t; i < order.size(); i += 4) {
        const size_t at = size_t{order[i]} * w;
        uint8_t* const line[3] = {pix[0].data() + at, pix[1].data() + at, pix[2].data() + at};
        lines->MakeLine(order[i], line);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  if (planes == 1) return {Kind::kNewImage, Gray8{w, h, std::move(pix[0])}};
  return {Kind::kNewImage,
          YCbCr{w, h, ChromaRatio::k444, std::move(pix[0]), std::move(pix[1]), std::move(pix[2])}};
}

bool SameResult(const Resampled& a, const Resampled& b) {
  if (a.kind != b.kind || a.image.index() != b.image.index()) return false;
  if (const auto* ya = std::get_if<YCbCr>(&a.image)) {
    const YCbCr& yb = std::get<YCbCr>(b.image);
    return ya->width == yb.width && ya->height == yb.height && ya->ratio == yb.ratio &&
           ya->y == yb.y && ya->cb == yb.cb && ya->cr == yb.cr;
  }
  const Gray8& ga = std::get<Gray8>(a.image);
  const Gray8& gb = std::get<Gray8>(b.image);
  return ga.width == gb.width && ga.height == gb.height && ga.pix == gb.pix;
}

TEST(ResampleFed, GivesTheBytesOfTheWholeResample) {
  // The tall ones wrap the rings that hold the intermediate rows many
  // times, rows coming ahead of their turn waiting for their slots.
  const std::pair<uint32_t, uint32_t> sizes[] = {{640, 480},   {4001, 37}, {1633, 250},
                                                 {1600, 1200}, {1200, 2600}, {999, 3}};
  const ChromaRatio ratios[] = {ChromaRatio::k444, ChromaRatio::k422, ChromaRatio::k420,
                                ChromaRatio::k440, ChromaRatio::k411, ChromaRatio::k410};
  for (unsigned workers : {1u, 0u}) {
    for (const auto& [w, h] : sizes) {
      const std::string size = std::to_string(w) + "x" + std::to_string(h) + " workers " +
                               std::to_string(workers);
      for (ChromaRatio ratio : ratios) {
        const Image source = RandomYCbCr(w, h, ratio);
        const Resampled whole = ResampleLanczos3(source, 1000, 0, workers);
        ASSERT_EQ(whole.kind, Kind::kNewImage);
        EXPECT_TRUE(SameResult(Fed(source, workers), whole))
            << size << " ratio " << static_cast<int>(ratio);
        EXPECT_TRUE(SameResult(FedAsLines(source, workers), whole))
            << "as lines " << size << " ratio " << static_cast<int>(ratio);
      }
      std::mt19937 random(w);
      const Image grey = Gray8{w, h, Noise(size_t{w} * h, random)};
      const Resampled whole = ResampleLanczos3(grey, 1000, 0, workers);
      EXPECT_TRUE(SameResult(Fed(grey, workers), whole)) << "grey " << size;
      EXPECT_TRUE(SameResult(FedAsLines(grey, workers), whole)) << "grey as lines " << size;
    }
  }
}

TEST(ResampleFed, AResultWithoutRowsAndTheSourcesItDoesNotTake) {
  // 4000 x 1 becomes 1000 x 0: rows may still be given, and are dropped.
  const Image flat = RandomYCbCr(4000, 1, ChromaRatio::k420);
  const Resampled whole = ResampleLanczos3(flat, 1000, 0);
  ASSERT_EQ(whole.kind, Kind::kNewImage);
  EXPECT_TRUE(SameResult(Fed(flat, 0), whole));
  EXPECT_TRUE(SameResult(FedAsLines(flat, 0), whole));

  Kind kind;
  EXPECT_EQ(StartResample(Gray8{1000, 5, {}}, {}, 1000, 0, kind), nullptr);
  EXPECT_EQ(kind, Kind::kSource);
  // Only grey and YCbCr planes are handed over.
  EXPECT_EQ(StartResample(Rgba8Premul{500, 5, {}}, {}, 1000, 0, kind), nullptr);
  EXPECT_EQ(kind, Kind::kTooLarge);
  EXPECT_EQ(StartResample(Cmyk8{500, 5, {}}, {}, 1000, 0, kind), nullptr);
  EXPECT_EQ(kind, Kind::kTooLarge);
  // A decoder that failed gives no result, and no lines are asked for.
  std::unique_ptr<StreamedResample> failed = StartResample(flat, {}, 1000, 0, kind);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->Finish(false).kind, Kind::kSourceFailed);
}

}  // namespace
}  // namespace r1k
