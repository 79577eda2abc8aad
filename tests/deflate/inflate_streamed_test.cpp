// The streamed inflate against libdeflate and InflateInto: the bytes it
// makes writable are final and no longer read, so that a caller may rewrite
// them at once; its verdict on any stream (ones our decoder refuses, damaged
// ones, wrong sizes) is InflateInto's; a cancel stops it. Each way it may
// run: on its own thread, or first on the caller's, which the tests' own
// processors then take over after a few milliseconds (mid-stream in the
// large cases).
#include "platform/deflate/inflate_streamed.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "deflate/odd_streams.h"
#include "deflate/zlib_checks.h"
#include "platform/deflate/zlib_inflate.h"
#include "platform/system/large_buffer.h"
#include "platform/system/spare_pages.h"

namespace r1k {
namespace {

using Bytes = std::vector<uint8_t>;
using Where = StreamedInflate::Where;
constexpr Where kWheres[] = {Where::kOwnThread, Where::kCallerFirst};

const char* NameOf(Where where) {
  return where == Where::kOwnThread ? "own thread" : "caller first";
}

// Words and noisy ramps: long matches at many distances, literals between.
Bytes Input(size_t n, uint32_t seed) {
  static const char* kWords[] = {"inflate ", "window ", "block ", "huffman ", "adler "};
  Bytes out;
  while (out.size() < n) {
    seed = seed * 1664525u + 1013904223u;
    if (seed >> 31) {
      const char* w = kWords[(seed >> 24) % 5];
      out.insert(out.end(), w, w + std::strlen(w));
    } else {
      for (uint32_t i = 0; i < (seed >> 20 & 63); ++i) out.push_back(uint8_t(i * 3 + (seed >> 8)));
    }
  }
  out.resize(n);
  return out;
}

Bytes Zlib(const Bytes& raw, int level, int strategy = Z_DEFAULT_STRATEGY) {
  return test::Compress(raw, level, strategy, 15);
}

// Noise repeated every 30000 bytes, a byte changed now and then: nearly
// every match reaches almost the whole window back.
Bytes FarMatches(size_t n) {
  Bytes out(n);
  uint32_t seed = 5;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out[i] = i < 30000 || i % 997 == 0 ? uint8_t(seed >> 24) : out[i - 30000];
  }
  return out;
}

// A reader that checks each stretch as soon as it is writable and then
// overwrites it: a back-reference the inflate still took from there would
// spoil the bytes after it.
TEST(StreamedInflate, WritableBytesAreFinalAndNoLongerRead) {
  const Bytes raw = Input(3 << 20, 7);
  const Bytes runs(raw.size(), 'x');
  const Bytes far = FarMatches(raw.size());
  struct Case {
    const char* name;
    const Bytes& expected;
    Bytes stream;
  };
  const Case cases[] = {
      {"dynamic blocks", raw, Zlib(raw, 6)},
      {"fixed blocks", raw, Zlib(raw, 6, Z_FIXED)},
      {"stored blocks", raw, Zlib(raw, 0)},
      {"long matches", runs, Zlib(runs, 9)},
      {"far matches", far, Zlib(far, 6)},
  };
  for (const Case& c : cases) for (Where where : kWheres) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(NameOf(where));
    const Bytes& expected = c.expected;
    Bytes out(expected.size());
    StreamedInflate inflate(c.stream, out.data(), out.size(), nullptr,
                            StreamedInflate::kUnbounded, where);
    // Small steps keep the reader at the edge of what the inflate has made.
    for (size_t checked = 0; checked < out.size();) {
      const size_t end = std::min(out.size(), checked + 4096);
      ASSERT_TRUE(inflate.WaitWritable(end));
      ASSERT_EQ(std::memcmp(out.data() + checked, expected.data() + checked, end - checked), 0)
          << "at " << checked;
      std::memset(out.data() + checked, 0xA5, end - checked);
      checked = end;
    }
    EXPECT_EQ(inflate.Finish(), InflateStatus::kDone);
    EXPECT_TRUE(inflate.Ended());
  }
}

// A caller that gives the output's pages behind it to a SparePages as it
// checks its rows, as the PNG decoder does: they move to where the inflate
// writes next, still holding the rows before, and every row is yet right
// when it is writable; also where libdeflate settles a stream our decoder
// refuses halfway.
TEST(StreamedInflate, PagesGivenBehindAreReusedAhead) {
  const Bytes raw = Input(size_t{24} << 20, 11);
  const struct {
    const char* name;
    Bytes stream;
  } cases[] = {{"ours", Zlib(raw, 6)},
               {"settled by libdeflate", deflate_test::StreamOurDecoderRefuses(raw, raw.size() / 2)}};
  for (const auto& c : cases) for (Where where : kWheres) {
    const Bytes& zlib = c.stream;
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(NameOf(where));
    constexpr size_t kRow = size_t{1} << 20;
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    LargeBuffer out = AllocateLarge(raw.size());
    ASSERT_TRUE(out);
    SparePages spare;
    StreamedInflate inflate(zlib, out.get(), raw.size(), &spare, StreamedInflate::kUnbounded,
                            where);
    const uintptr_t base = reinterpret_cast<uintptr_t>(out.get());
    uintptr_t given = (base + kHuge - 1) & ~(kHuge - 1);
    for (size_t used = 0; used < raw.size();) {
      const size_t next = std::min(raw.size(), used + kRow);
      ASSERT_TRUE(inflate.WaitWritable(next));
      ASSERT_EQ(std::memcmp(out.get() + used, raw.data() + used, next - used), 0) << "at " << used;
      used = next;
      const uintptr_t behind = (base + used) & ~(kHuge - 1);
      if (behind > given) {
        spare.Give(reinterpret_cast<uint8_t*>(given), behind - given);
        given = behind;
      }
    }
    EXPECT_EQ(inflate.Finish(), InflateStatus::kDone);
  }
}

// Whatever the stream, the verdict is InflateInto's, and on success the
// bytes are libdeflate's.
TEST(StreamedInflate, VerdictIsInflateIntos) {
  const Bytes raw = Input(600000, 3);
  const Bytes good = Zlib(raw, 6);
  struct Case {
    const char* name;
    Bytes stream;
    size_t size;
    InflateStatus status;
  };
  std::vector<Case> cases = {
      {"good", good, raw.size(), InflateStatus::kDone},
      {"refused late", deflate_test::StreamOurDecoderRefuses(raw, raw.size() * 3 / 4), raw.size(),
       InflateStatus::kDone},
      {"refused first", deflate_test::StreamOurDecoderRefuses(raw, 0), raw.size(),
       InflateStatus::kDone},
      {"size one short", good, raw.size() - 1, InflateStatus::kRunsPast},
      {"size one over", good, raw.size() + 1, InflateStatus::kEndsEarly},
      {"truncated", Bytes(good.begin(), good.begin() + good.size() * 2 / 3), raw.size(),
       InflateStatus::kInvalid},
      {"no Adler-32", Bytes(good.begin(), good.end() - 4), raw.size(), InflateStatus::kInvalid},
      {"empty", Bytes{}, raw.size(), InflateStatus::kInvalid},
      {"empty, nothing expected", Bytes{}, 0, InflateStatus::kInvalid},
  };
  Bytes badAdler = good;
  badAdler.back() ^= 1;
  cases.push_back({"bad Adler-32", badAdler, raw.size(), InflateStatus::kInvalid});
  Bytes badHeader = good;
  badHeader[0] = 0x79;
  cases.push_back({"bad header", badHeader, raw.size(), InflateStatus::kInvalid});
  Bytes trailing = good;
  trailing.insert(trailing.end(), {9, 9, 9});
  cases.push_back({"trailing bytes", trailing, raw.size(), InflateStatus::kDone});
  for (const Case& c : cases) for (Where where : kWheres) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(NameOf(where));
    Bytes whole(c.size);
    ASSERT_EQ(InflateInto(c.stream, whole.data(), whole.size()), c.status);
    Bytes out(c.size);
    StreamedInflate inflate(c.stream, out.data(), out.size(), nullptr,
                            StreamedInflate::kUnbounded, where);
    ASSERT_EQ(inflate.Finish(), c.status);
    if (c.status == InflateStatus::kDone) {
      EXPECT_TRUE(out == whole);
    }
  }
}

// Cancelled, it ends at its next block: either done already or cancelled,
// and the object goes without waiting for the rest.
TEST(StreamedInflate, CancelStopsIt) {
  const Bytes raw = Input(8 << 20, 11);
  const Bytes stream = Zlib(raw, 1);
  Bytes out(raw.size());
  for (Where where : kWheres) {
    SCOPED_TRACE(NameOf(where));
    StreamedInflate inflate(stream, out.data(), out.size(), nullptr, StreamedInflate::kUnbounded,
                            where);
    ASSERT_TRUE(inflate.WaitWritable(1));
    inflate.Cancel();
    EXPECT_TRUE(inflate.Ended());
    const InflateStatus status = inflate.Finish();
    EXPECT_TRUE(status == InflateStatus::kCancelled || status == InflateStatus::kDone);
    if (status == InflateStatus::kCancelled) {
      EXPECT_FALSE(inflate.WaitWritable(out.size()));
    }
    {  // cancelled and joined
      StreamedInflate dropped(stream, out.data(), out.size(), nullptr,
                              StreamedInflate::kUnbounded, where);
    }
  }
}

// Given a least lead, the inflate keeps about kMostAhead past what the
// caller reports used: while the caller holds back, the bytes well past
// that stay unwritten; once it goes on, the bytes are those of the stream.
// A caller that stops reporting can still cancel or finish it.
TEST(StreamedInflate, KeepsNoFurtherAheadOfTheCallerThanAsked) {
  const Bytes raw = Input(size_t{16} << 20, 13);
  const Bytes stream = Zlib(raw, 6);
  constexpr uint8_t kUnwritten = 0xA5;
  constexpr size_t kHeldAt = size_t{3} << 20;
  // A block of this test's data makes far less than this.
  constexpr size_t kBlockSlack = size_t{1} << 20;
  const size_t limit = kHeldAt + StreamedInflate::kMostAhead + kBlockSlack;
  for (Where where : kWheres) {
    SCOPED_TRACE(NameOf(where));
    {
      Bytes out(raw.size(), kUnwritten);
      StreamedInflate inflate(stream, out.data(), out.size(), nullptr, 4096, where);
      for (size_t used = 0; used < kHeldAt; used += 4096) {
        ASSERT_TRUE(inflate.WaitWritable(used + 4096));
        inflate.Consumed(used + 4096);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(std::all_of(out.begin() + limit, out.end(), [](uint8_t b) { return b == kUnwritten; }));
      for (size_t used = kHeldAt; used < raw.size(); used += 4096) {
        const size_t next = std::min(raw.size(), used + 4096);
        ASSERT_TRUE(inflate.WaitWritable(next));
        inflate.Consumed(next);
      }
      EXPECT_EQ(inflate.Finish(), InflateStatus::kDone);
      EXPECT_TRUE(out == raw);
    }
    {
      Bytes out(raw.size());
      StreamedInflate inflate(stream, out.data(), out.size(), nullptr, 4096, where);
      ASSERT_TRUE(inflate.WaitWritable(1));
      inflate.Cancel();
      EXPECT_TRUE(inflate.Ended());
    }
    {
      Bytes out(raw.size());
      StreamedInflate inflate(stream, out.data(), out.size(), nullptr, 4096, where);
      EXPECT_EQ(inflate.Finish(), InflateStatus::kDone);
      EXPECT_TRUE(out == raw);
    }
  }
}

}  // namespace
}  // namespace r1k
