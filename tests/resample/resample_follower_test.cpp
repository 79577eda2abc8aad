// A follower of the result, as the PNG encoder uses one to compress the
// first rows while the resampler makes the rest: it is started once with
// the result's shape, told of final rows in growing counts up to the last,
// and every row it is told of already holds the bytes of the whole
// resample, both while the workers wait for source rows and while they wait
// for each other; the result is unchanged. For the grey and RGBA sources
// and for paletted ones, with one worker and with several.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/image/image.h"
#include "platform/image/rows_follower.h"
#include "platform/resample/resample.h"
#include "resample/made_rows.h"

namespace r1k {
namespace {

using Kind = Resampled::Kind;

// Compares each row it is told of with the expected result, one Step at a
// time, and records what it was told.
template <typename Layout>
class CheckingFollower final : public ImageRowsFollower {
 public:
  explicit CheckingFollower(const Layout& expected) : expected_(expected) {}

  void Start(const Image& image) override {
    ++starts_;
    image_ = std::get_if<Layout>(&image);
    ASSERT_NE(image_, nullptr) << "the result's layout";
    EXPECT_EQ(image_->width, expected_.width);
    EXPECT_EQ(image_->height, expected_.height);
  }

  void RowsDone(uint32_t rows) override {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_GE(rows, done_) << "counts only grow";
    EXPECT_LE(rows, expected_.height);
    done_ = std::max(done_, rows);
  }

  // Checks the next row told of; false when all those told of are checked.
  bool Step() override {
    ++steps_;
    std::lock_guard<std::mutex> lock(mutex_);
    if (image_ == nullptr || checked_ >= done_) return false;
    const size_t rowSamples = expected_.pix.size() / expected_.height;
    const size_t first = checked_ * rowSamples;
    if (!std::equal(expected_.pix.begin() + first, expected_.pix.begin() + first + rowSamples,
                    image_->pix.begin() + first)) {
      ++wrongRows_;
    }
    ++checked_;
    return true;
  }

  int starts_ = 0;
  std::atomic<int> steps_{0};
  uint32_t done_ = 0;
  uint32_t checked_ = 0;
  int wrongRows_ = 0;

 private:
  const Layout& expected_;
  const Layout* image_ = nullptr;
  std::mutex mutex_;
};

template <typename Layout>
Layout RandomOpaque(uint32_t width, uint32_t height, uint32_t seed) {
  using Sample = typename decltype(Layout::pix)::value_type;
  std::mt19937 random(seed);
  Layout image;
  image.width = width;
  image.height = height;
  image.pix.resize(size_t{width} * height * 4);
  for (size_t i = 0; i < image.pix.size(); ++i) {
    image.pix[i] = i % 4 == 3 ? static_cast<Sample>(~Sample{0}) : static_cast<Sample>(random());
  }
  return image;
}

// make for `height` rows announced one by one, `pause` apart; halfway it
// waits (for at most ten seconds) until the workers, out of rows, have
// offered the follower a step.
std::function<bool(const std::function<void(uint32_t)>&)> Announcing(
    uint32_t height, std::chrono::microseconds pause, const std::atomic<int>& steps) {
  return [height, pause, &steps](const std::function<void(uint32_t)>& ready) {
    for (uint32_t y = 0; y < height; ++y) {
      if (pause.count() != 0) std::this_thread::sleep_for(pause);
      if (y == height / 2) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (steps.load() == 0 && std::chrono::steady_clock::now() < giveUp) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      }
      ready(y + 1);
    }
    return true;
  };
}

template <typename Layout>
void ExpectFollowed(CheckingFollower<Layout>& follower, const Resampled& result,
                    const Layout& expected, const std::string& what) {
  ASSERT_EQ(result.kind, Kind::kNewImage) << what;
  EXPECT_TRUE(std::get<Layout>(result.image).pix == expected.pix) << what;
  EXPECT_EQ(follower.starts_, 1) << what;
  EXPECT_EQ(follower.done_, expected.height) << what;
  EXPECT_GT(follower.steps_.load(), 0) << what;
  EXPECT_EQ(follower.wrongRows_, 0) << what;
}

TEST(ResampleFollower, SeesOnlyFinalRowsOfRgbaAndGreySources) {
  const Rgba8Premul source = RandomOpaque<Rgba8Premul>(1700, 300, 3);
  const Rgba8Premul expected = std::get<Rgba8Premul>(ResampleLanczos3(source, 1000, 0).image);
  Gray16 grey;
  grey.width = 2100;
  grey.height = 90;
  grey.pix.resize(size_t{grey.width} * grey.height);
  std::mt19937 random(5);
  for (uint16_t& v : grey.pix) v = static_cast<uint16_t>(random());
  const Gray16 greyExpected = std::get<Gray16>(ResampleLanczos3(grey, 1000, 0).image);
  for (unsigned workers : {1u, 4u}) {
    for (int pause : {0, 100}) {
      const std::string what =
          "workers " + std::to_string(workers) + " pause " + std::to_string(pause);
      {
        CheckingFollower<Rgba8Premul> follower(expected);
        MadeRows rows;
        rows.make = Announcing(source.height, std::chrono::microseconds(pause), follower.steps_);
        rows.convert = [&source](uint32_t y, void* out) {
          std::memcpy(out, source.pix.data() + size_t{y} * source.width * 4, source.width * 4);
        };
        rows.follower = &follower;
        const Resampled result = ResampleMade(
            Rgba8Premul{source.width, source.height, {}}, 1000, 0, rows, workers);
        ExpectFollowed(follower, result, expected, "RGBA " + what);
      }
      CheckingFollower<Gray16> follower(greyExpected);
      MadeRows rows;
      rows.make = Announcing(grey.height, std::chrono::microseconds(pause), follower.steps_);
      rows.convert = [&grey](uint32_t y, void* out) {
        std::memcpy(out, grey.pix.data() + size_t{y} * grey.width, grey.width * 2);
      };
      rows.follower = &follower;
      const Resampled result =
          ResampleMade(Gray16{grey.width, grey.height, {}}, 1000, 0, rows, workers);
      ExpectFollowed(follower, result, greyExpected, "grey " + what);
    }
  }
}

TEST(ResampleFollower, SeesOnlyFinalRowsOfPalettedSources) {
  std::mt19937 random(11);
  // 256 opaque entries take the 8-bit look-up; one translucent entry the
  // 16-bit one.
  for (bool translucent : {false, true}) {
    Paletted source;
    source.width = 2600;
    source.height = 240;
    source.palette.resize(256);
    for (PaletteEntry& e : source.palette) {
      e = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
           static_cast<uint8_t>(random()), 255};
    }
    if (translucent) source.palette[7].a = 100;
    source.index.resize(size_t{source.width} * source.height);
    for (uint8_t& i : source.index) i = static_cast<uint8_t>(random());
    const Rgba16Premul expected = std::get<Rgba16Premul>(ResampleLanczos3(source, 1000, 0).image);
    for (unsigned workers : {1u, 4u}) {
      for (int pause : {0, 100}) {
        CheckingFollower<Rgba16Premul> follower(expected);
        MadeRows rows;
        rows.make = Announcing(source.height, std::chrono::microseconds(pause), follower.steps_);
        rows.row = [&source](uint32_t y) { return source.index.data() + size_t{y} * source.width; };
        rows.follower = &follower;
        const Resampled result = ResampleMade(
            Paletted{source.width, source.height, {}, source.palette}, 1000, 0, rows, workers);
        ExpectFollowed(follower, result, expected,
                       "translucent " + std::to_string(translucent) + " workers " +
                           std::to_string(workers) + " pause " + std::to_string(pause));
      }
    }
  }
}

}  // namespace
}  // namespace r1k
