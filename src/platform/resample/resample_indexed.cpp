#include "resample_indexed.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/image/to_rgba16.h"

namespace r1k::resample {
namespace {

Resampled TooLarge() { return {Resampled::Kind::kTooLarge, {}}; }
Resampled SourceFailed() { return {Resampled::Kind::kSourceFailed, {}}; }

// Waking waiting workers costs a system call: the making thread wakes them
// every so many rows (and after the last).
constexpr uint32_t kWakeEveryRows = 8;

// How many rows the making thread has made, as the workers see it.
class RowsMade {
 public:
  explicit RowsMade(uint32_t height) : height_(height) {}

  // Making thread: rows [0, rows) may be read.
  void Ready(uint32_t rows) {
    made_.store(std::min(rows, height_), std::memory_order_release);
    if (rows % kWakeEveryRows == 0 || rows >= height_) made_.notify_all();
  }
  // Making thread, once it is done: a maker that stopped short of the last
  // row failed, and every waiting worker is let go.
  void Finish(bool ok) {
    if (!ok || made_.load(std::memory_order_relaxed) < height_) {
      failed_.store(true, std::memory_order_relaxed);
    }
    made_.store(height_, std::memory_order_release);
    made_.notify_all();
  }

  // Workers: waits until row y is made; false when the rows failed instead.
  bool WaitFor(uint32_t y) {
    uint32_t made = made_.load(std::memory_order_acquire);
    while (made <= y) {
      made_.wait(made, std::memory_order_acquire);
      made = made_.load(std::memory_order_acquire);
    }
    return !failed_.load(std::memory_order_relaxed);
  }
  // After the making thread has been joined.
  bool Failed() const { return failed_.load(std::memory_order_relaxed); }

 private:
  const uint32_t height_;
  std::atomic<uint32_t> made_{0};
  std::atomic<bool> failed_{false};
};

// Runs rows.make, reporting to `made`; a maker that runs out of memory fails.
void MakeRows(const IndexedRows& rows, RowsMade& made) {
  bool ok = false;
  try {
    ok = rows.make([&made](uint32_t count) { made.Ready(count); });
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  made.Finish(ok);
}

// Each pixel's four values as one 8-byte copy; the pointers are promised
// apart, so that the index row is not reloaded after every store.
void LookUp(const uint8_t* __restrict index, uint32_t width, const uint16_t* __restrict colours,
            uint16_t* __restrict out) {
  for (uint32_t x = 0; x < width; ++x) {
    std::memcpy(out + 4 * size_t{x}, colours + 4 * size_t{index[x]}, 4 * sizeof(uint16_t));
  }
}

}  // namespace

std::vector<uint16_t> PaletteColours(const std::vector<PaletteEntry>& palette) {
  const uint32_t entries = static_cast<uint32_t>(std::min<size_t>(palette.size(), 256));
  Paletted everyIndex{entries, 1, std::vector<uint8_t>(entries),
                      std::vector<PaletteEntry>(palette.begin(), palette.begin() + entries)};
  for (uint32_t i = 0; i < entries; ++i) everyIndex.index[i] = static_cast<uint8_t>(i);
  std::vector<uint16_t> colours(256 * 4, 0);
  RowToRgba16Premul(Image{std::move(everyIndex)}, 0, colours.data());
  return colours;
}

Resampled ResampleIndexedStreamed(const std::vector<PaletteEntry>& palette, const Geometry& g,
                                  const IndexedRows& rows, unsigned workers) {
  if (!Fits<uint16_t, 4>(g, 1, workers)) return TooLarge();
  Rgba16Premul out;
  out.width = g.outWidth;
  out.height = g.outHeight;
  RowsMade made(g.height);
  if (g.outWidth == 0 || g.outHeight == 0) {
    // Nothing to filter, but the source must still be made whole: a source
    // that fails is no result.
    MakeRows(rows, made);
    if (made.Failed()) return SourceFailed();
    return {Resampled::Kind::kNewImage, Image{std::move(out)}};
  }
  Tables tables;
  if (!BuildTables<uint16_t>(g, workers, tables)) return TooLarge();
  const std::vector<uint16_t> colours = PaletteColours(palette);

  std::thread maker;
  try {
    maker = std::thread([&rows, &made] { MakeRows(rows, made); });
  } catch (const std::system_error&) {
    MakeRows(rows, made);  // no thread to be had: all rows first
  }
  // The maker never waits for the workers, so joining it always ends.
  struct Join {
    std::thread& thread;
    ~Join() {
      if (thread.joinable()) thread.join();
    }
  } join{maker};

  auto lookUp = [&](uint32_t y, uint16_t* scratch) {
    if (made.WaitFor(y)) {
      LookUp(rows.row(y), g.width, colours.data(), scratch);
    } else {
      std::fill_n(scratch, size_t{g.width} * 4, uint16_t{0});  // the result is dropped
    }
  };
  const PlaneJob<uint16_t> job{g, &tables, ConvertedRows<uint16_t>(lookUp), &out.pix};
  const bool resampled = ResamplePlanes<uint16_t, 4>(&job, 1, workers);
  if (maker.joinable()) maker.join();
  if (made.Failed()) return SourceFailed();
  if (!resampled) return TooLarge();
  return {Resampled::Kind::kNewImage, Image{std::move(out)}};
}

}  // namespace r1k::resample
