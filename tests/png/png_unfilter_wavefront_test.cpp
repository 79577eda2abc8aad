// Unfiltering by column segments and by the multi-threaded wavefront against
// the portable whole-row definition, UnfilterRowScalar.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/png/png_unfilter.h"
#include "platform/png/png_unfilter_wavefront.h"

namespace r1k {
namespace {

constexpr uint32_t kDistances[] = {1, 2, 3, 4, 6, 8};

std::vector<uint8_t> RandomBytes(size_t n, std::mt19937& rng) {
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

TEST(PngUnfilterSegment, SegmentsInOrderGiveTheWholeRow) {
  // Segment boundaries in pixels, the row's end added: one segment, tiny
  // ones at the start, one-pixel segments, uneven cuts, a tiny last one.
  const std::vector<std::vector<size_t>> splits = {
      {}, {1}, {1, 2, 3}, {5, 6, 7, 8}, {11, 27}, {16, 32, 33}, {39}};
  constexpr size_t kPixels = 40;
  std::mt19937 rng(77);
  for (const uint32_t distance : kDistances) {
    const size_t n = kPixels * distance;
    for (uint8_t type = 0; type <= 4; ++type) {
      for (const bool first_row : {true, false}) {
        for (const auto& split : splits) {
          // The row sits inside a larger buffer so that stray writes show.
          const std::vector<uint8_t> original = RandomBytes(n + 16, rng);
          const std::vector<uint8_t> prev = RandomBytes(n, rng);
          const uint8_t* above = first_row ? nullptr : prev.data();
          std::vector<uint8_t> expected = original;
          ASSERT_TRUE(UnfilterRowScalar(type, expected.data() + 8, above, n, distance));
          for (const bool fast : {false, true}) {
            std::vector<uint8_t> buffer = original;
            uint8_t* row = buffer.data() + 8;
            size_t begin = 0;
            std::vector<size_t> ends;
            for (const size_t pixel : split) ends.push_back(pixel * distance);
            ends.push_back(n);
            for (const size_t end : ends) {
              const bool ok = fast ? UnfilterSegment(type, row, above, begin, end, distance)
                                   : UnfilterSegmentScalar(type, row, above, begin, end, distance);
              ASSERT_TRUE(ok);
              // Nothing at or after the segment's end has been touched.
              ASSERT_TRUE(std::equal(buffer.begin() + 8 + end, buffer.end(),
                                     original.begin() + 8 + end))
                  << "segment [" << begin << ", " << end << ")";
              begin = end;
            }
            EXPECT_EQ(buffer, expected) << "distance " << distance << " type " << int{type}
                                        << " first " << first_row << " fast " << fast
                                        << " segments " << ends.size();
          }
        }
      }
    }
  }
}

TEST(PngUnfilterSegment, RejectsFilterTypesAboveFour) {
  std::vector<uint8_t> row(48, 7), prev(48, 3);
  for (const uint32_t distance : kDistances) {
    for (const int type : {5, 255}) {
      EXPECT_FALSE(UnfilterSegment(static_cast<uint8_t>(type), row.data(), prev.data(),
                                   8 * distance / 2, 48, distance));
      EXPECT_FALSE(UnfilterSegmentScalar(static_cast<uint8_t>(type), row.data(), prev.data(), 0,
                                         48, distance));
    }
  }
}

// Scanlines of random bytes with a random filter type each (half of them
// Paeth, as photographs have it, so that Paeth rows come in runs, which the
// kernels take two at a time), and the same scanlines unfiltered by the
// whole-row definition, one row after another.
struct Scanlines {
  size_t row_bytes;
  uint32_t rows;
  std::vector<uint8_t> data;
  std::vector<uint8_t> unfiltered;  // row_bytes per row, no filter-type bytes

  Scanlines(size_t row_bytes_, uint32_t rows_, uint32_t distance, std::mt19937& rng)
      : row_bytes(row_bytes_), rows(rows_), data(RandomBytes((row_bytes + 1) * rows, rng)) {
    for (uint32_t y = 0; y < rows; ++y) data[y * (row_bytes + 1)] = static_cast<uint8_t>(rng() % 2 ? 4 : rng() % 5);
    std::vector<uint8_t> work = data;
    for (uint32_t y = 0; y < rows; ++y) {
      uint8_t* row = work.data() + y * (row_bytes + 1) + 1;
      const uint8_t* prev = y == 0 ? nullptr : row - (row_bytes + 1);
      EXPECT_TRUE(UnfilterRowScalar(row[-1], row, prev, row_bytes, distance));
      unfiltered.insert(unfiltered.end(), row, row + row_bytes);
    }
  }

  const uint8_t* Expected(uint32_t y) const { return unfiltered.data() + y * row_bytes; }
};

// What row_done saw: the rows in the order announced, each copied at the
// moment of its call, and whether every call came on the calling thread.
struct Announced {
  std::vector<uint32_t> order;
  std::vector<uint8_t> bytes;
  bool on_caller = true;
};

bool RunWavefront(Scanlines& s, uint32_t distance, unsigned threads, Announced& seen) {
  const std::thread::id caller = std::this_thread::get_id();
  return UnfilterScanlinesWavefront(
      s.data.data(), s.row_bytes, s.rows, distance, threads, [&](uint32_t y, const uint8_t* row) {
        seen.order.push_back(y);
        seen.bytes.insert(seen.bytes.end(), row, row + s.row_bytes);
        seen.on_caller = seen.on_caller && std::this_thread::get_id() == caller;
      });
}

std::vector<uint32_t> Iota(uint32_t count) {
  std::vector<uint32_t> v(count);
  for (uint32_t y = 0; y < count; ++y) v[y] = y;
  return v;
}

struct Shape {
  uint32_t distance;
  size_t row_bytes;
  uint32_t rows;
};

TEST(PngUnfilterWavefront, MatchesRowByRowDefinition) {
  // One pixel wide, one boundary unit, many units, rows longer than the
  // units and a photo-sized row (which takes several segments at 0 too).
  const Shape shapes[] = {{3, 3, 5},     {1, 64, 9},     {2, 1000, 7},   {3, 4800, 40},
                          {4, 4096, 33}, {6, 6006, 12},  {8, 2048, 21},  {1, 777, 30},
                          {3, 13824, 80}, {6, 27648, 40}, {4, 2560, 1}};
  std::mt19937 rng(2024);
  for (const Shape& shape : shapes) {
    const Scanlines original(shape.row_bytes, shape.rows, shape.distance, rng);
    for (const unsigned threads : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
      Scanlines s = original;
      Announced seen;
      ASSERT_TRUE(RunWavefront(s, shape.distance, threads, seen));
      const std::string where = "distance " + std::to_string(shape.distance) + " row bytes " +
                                std::to_string(shape.row_bytes) + " threads " +
                                std::to_string(threads);
      EXPECT_EQ(seen.order, Iota(shape.rows)) << where;
      EXPECT_TRUE(seen.on_caller) << where;
      EXPECT_EQ(seen.bytes, s.unfiltered) << where;  // final when announced
    }
  }
}

TEST(PngUnfilterWavefront, StopsAtFilterTypeAboveFour) {
  std::mt19937 rng(99);
  const Shape shapes[] = {{3, 4800, 40}, {3, 13824, 100}, {1, 100, 10}};
  for (const Shape& shape : shapes) {
    const Scanlines original(shape.row_bytes, shape.rows, shape.distance, rng);
    for (const uint32_t bad : {0u, 1u, shape.rows / 2, shape.rows - 1}) {
      for (const unsigned threads : {0u, 1u, 3u, 8u}) {
        Scanlines s = original;
        s.data[bad * (s.row_bytes + 1)] = 5;
        Announced seen;
        EXPECT_FALSE(RunWavefront(s, shape.distance, threads, seen));
        EXPECT_EQ(seen.order, Iota(bad)) << "bad row " << bad << " threads " << threads;
        EXPECT_TRUE(std::equal(seen.bytes.begin(), seen.bytes.end(), s.unfiltered.begin()));
      }
    }
  }
}

TEST(PngUnfilterWavefront, PassesOnAnExceptionFromRowDone) {
  std::mt19937 rng(5);
  Scanlines s(13824, 100, 3, rng);
  uint32_t calls = 0;
  EXPECT_THROW(UnfilterScanlinesWavefront(s.data.data(), s.row_bytes, s.rows, 3, 4,
                                          [&](uint32_t y, const uint8_t*) {
                                            ++calls;
                                            if (y == 10) throw std::runtime_error("full");
                                          }),
               std::runtime_error);
  EXPECT_EQ(calls, 11u);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define R1K_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define R1K_SANITIZED_BUILD 1
#endif
#endif

#if !defined(R1K_SANITIZED_BUILD) && !defined(R1K_BINARY_EMULATOR)
size_t AddressSpaceInUse() {
  size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  return pages * 4096;
}

size_t ThreadsAlive() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

double CpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Caps the address space just above what the process uses, so that only
// the first helper's stack can be mapped, then unfilters on 8 threads asked
// for. Exits with 0 when the call went on with two segments and gave the
// right bytes. The threads are counted at the first row; on a loaded
// machine the helper (which has the leftmost segment and waits for no one)
// may already have finished all its rows by then, so a helper that used
// processor time counts as well.
[[noreturn]] void UnfilterWithThreadsRefused(Scanlines s) {
  Announced seen;
  seen.bytes.reserve(s.unfiltered.size());
  seen.order.reserve(s.rows);
  size_t threads_seen = 0;
  const rlimit cap{AddressSpaceInUse() + (12 << 20), RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &cap);
  const double others = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const bool ok = UnfilterScanlinesWavefront(
      s.data.data(), s.row_bytes, s.rows, 3, 8, [&](uint32_t y, const uint8_t* row) {
        if (y == 0) threads_seen = ThreadsAlive();
        seen.bytes.insert(seen.bytes.end(), row, row + s.row_bytes);
      });
  // Its share is milliseconds; the reads' own skew, nanoseconds.
  const bool helperRan =
      CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - CpuSeconds(CLOCK_THREAD_CPUTIME_ID) > others + 1e-4;
  const bool twoSegments = threads_seen == 2 || (threads_seen == 1 && helperRan);
  std::_Exit(ok && seen.bytes == s.unfiltered && twoSegments ? 0 : 1);
}
#endif

TEST(PngUnfilterWavefrontDeathTest, CarriesOnWhenThreadsCannotStart) {
#if defined(R1K_SANITIZED_BUILD)
  GTEST_SKIP() << "the sanitizers' own address space exceeds any cap";
#elif defined(R1K_BINARY_EMULATOR)
  GTEST_SKIP() << "an emulator's own address space exceeds any cap, and it cannot re-run the test";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::mt19937 rng(3);
  const Scanlines original(4800, 3000, 3, rng);
  EXPECT_EXIT(UnfilterWithThreadsRefused(original), testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace r1k
