// The windowed inflate against the input: a stream of many rounds comes out
// whole whatever the pieces a round (each reusing the buffers it kept from
// the rounds before), its output published in order as it
// grows; every stream it cannot vouch for (damaged, a wrong size, a code our
// decoder refuses) is a doubt, a source that cannot read its bytes is told
// apart, and a cancel stops it.
#include "platform/deflate/inflate_windowed.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "deflate/odd_streams.h"
#include "platform/system/large_buffer.h"
#include "platform/system/spare_pages.h"

namespace r1k {
namespace {

using Bytes = std::vector<uint8_t>;

// Noisy ramps with repeats: about 1.5 times smaller compressed, many blocks.
Bytes Input(size_t n) {
  Bytes out(n);
  uint32_t seed = 7;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out[i] = static_cast<uint8_t>(i / 3 + (seed >> 29) + (i % 30000 < 200 ? 0 : (seed >> 24 & 15)));
  }
  return out;
}

Bytes Zlib(const Bytes& raw, int level) {
  uLongf size = compressBound(raw.size());
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, raw.data(), raw.size(), level), Z_OK);
  out.resize(size);
  return out;
}

// A stream in memory, read range by range; reads at or past `failFrom` fail.
class MemorySource final : public StreamSource {
 public:
  explicit MemorySource(const Bytes& stream, uint64_t failFrom = UINT64_MAX)
      : stream_(stream), failFrom_(failFrom) {}
  uint64_t Size() const override { return stream_.size(); }
  bool Load(uint64_t from, uint64_t to, uint8_t* stream) override {
    EXPECT_LE(to, stream_.size());
    if (to > failFrom_) return false;
    std::memcpy(stream + from, stream_.data() + from, static_cast<size_t>(to - from));
    return true;
  }

 private:
  const Bytes& stream_;
  const uint64_t failFrom_;
};

struct Inflated {
  WindowedEnd end;
  Bytes out;
  size_t published = 0;
  bool ordered = true;  // every publish at least the one before
};

Inflated Inflate(StreamSource& source, size_t size, unsigned pieces, bool cancel = false) {
  Inflated run;
  run.out.assign(size + 1, 0xA5);
  std::atomic<bool> stop{cancel};
  const std::function<void(size_t)> publish = [&](size_t produced) {
    run.ordered = run.ordered && produced >= run.published && produced <= size;
    run.published = produced;
  };
  run.end = InflateWindowed(source, run.out.data(), size, pieces, stop, publish);
  run.out.resize(size);
  return run;
}

TEST(InflateWindowed, ManyRoundsGiveTheInputWhateverThePieces) {
  const Bytes raw = Input(size_t{40} << 20);
  for (int level : {1, 6}) {
    const Bytes stream = Zlib(raw, level);
    // The pieces, and the buffers they keep, go from round to round.
    for (unsigned pieces : {1u, 3u, 5u, 8u}) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", " << pieces << " pieces");
      MemorySource source(stream);
      const Inflated run = Inflate(source, raw.size(), pieces);
      EXPECT_EQ(run.end, WindowedEnd::kVouched);
      EXPECT_TRUE(run.ordered);
      EXPECT_EQ(run.published, raw.size());
      EXPECT_TRUE(run.out == raw);
    }
  }
}

// A caller that uses the output in rows of 3 MiB, each waited for whole
// (and 32 KiB past it), keeps up with an inflate told its rows' length:
// neither waits for the other for ever.
TEST(InflateWindowed, CallerUsingLongRowsIsNotKeptWaiting) {
  const Bytes raw = Input(size_t{24} << 20);
  const Bytes stream = Zlib(raw, 6);
  constexpr size_t kRow = size_t{3} << 20;
  for (unsigned pieces : {1u, 8u}) {
    SCOPED_TRACE(testing::Message() << pieces << " pieces");
    MemorySource source(stream);
    Bytes out(raw.size());
    std::atomic<bool> stop{false};
    std::atomic<size_t> produced{0}, consumed{0};
    const std::function<void(size_t)> publish = [&](size_t n) { produced.store(n); };
    std::atomic<bool> ended{false};
    std::thread caller([&] {
      for (size_t used = 0; used < raw.size();) {
        const size_t next = std::min(raw.size(), used + kRow);
        while (!ended.load() && produced.load() < std::min(raw.size(), next + 32768)) {
          std::this_thread::yield();
        }
        if (ended.load() && produced.load() < next) return;
        used = next;
        consumed.store(used);
      }
    });
    const WindowedEnd end = InflateWindowed(source, out.data(), raw.size(), pieces, stop, publish,
                                            &consumed, 2 * kRow + 65536);
    ended.store(true);
    caller.join();
    EXPECT_EQ(end, WindowedEnd::kVouched);
    EXPECT_TRUE(out == raw);
  }
}

// A caller that gives back the output's pages behind it as it checks its
// rows: they move to where the inflate writes next, still holding the rows
// before, and every row is yet right when it is final.
TEST(InflateWindowed, PagesGivenBackBehindAreReusedAhead) {
  const Bytes raw = Input(size_t{40} << 20);
  const Bytes stream = Zlib(raw, 6);
  constexpr size_t kRow = size_t{1} << 20;
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  for (unsigned pieces : {1u, 5u}) {
    SCOPED_TRACE(testing::Message() << pieces << " pieces");
    MemorySource source(stream);
    LargeBuffer out = AllocateLarge(raw.size());
    ASSERT_TRUE(out);
    SparePages spare;
    std::atomic<bool> stop{false}, ended{false};
    std::atomic<size_t> produced{0}, consumed{0};
    const std::function<void(size_t)> publish = [&](size_t n) { produced.store(n); };
    size_t rightRows = 0;
    std::thread caller([&] {
      size_t given = 0;
      for (size_t used = 0; used < raw.size();) {
        const size_t next = std::min(raw.size(), used + kRow);
        while (!ended.load() && produced.load() < std::min(raw.size(), next + 32768)) {
          std::this_thread::yield();
        }
        if (produced.load() < next) return;
        rightRows += std::memcmp(out.get() + used, raw.data() + used, next - used) == 0;
        used = next;
        consumed.store(used);
        const size_t behind = (reinterpret_cast<uintptr_t>(out.get()) + used) & ~(kHuge - 1);
        const size_t from = reinterpret_cast<uintptr_t>(out.get()) + given;
        if (behind > from) {
          spare.Give(reinterpret_cast<uint8_t*>(from), behind - from);
          given = behind - reinterpret_cast<uintptr_t>(out.get());
        }
      }
    });
    const WindowedEnd end = InflateWindowed(source, out.get(), raw.size(), pieces, stop, publish,
                                            &consumed, 2 * kRow + 65536, &spare);
    ended.store(true);
    caller.join();
    EXPECT_EQ(end, WindowedEnd::kVouched);
    EXPECT_EQ(rightRows, raw.size() / kRow);
  }
}

TEST(InflateWindowed, DoubtsUnreadableAndCancelled) {
  const Bytes raw = Input(size_t{12} << 20);
  const Bytes stream = Zlib(raw, 6);
  Bytes damaged = stream;
  damaged[damaged.size() * 2 / 3] ^= 0x10;
  Bytes badAdler = stream;
  badAdler.back() ^= 1;
  const Bytes refused = deflate_test::StreamOurDecoderRefuses(raw, raw.size() / 2);
  const struct {
    const char* name;
    const Bytes& stream;
    size_t size;
    uint64_t failFrom;
    bool cancel;
    WindowedEnd end;
  } cases[] = {
      {"damaged", damaged, raw.size(), UINT64_MAX, false, WindowedEnd::kDoubt},
      {"Adler-32 wrong", badAdler, raw.size(), UINT64_MAX, false, WindowedEnd::kDoubt},
      {"a byte short", stream, raw.size() - 1, UINT64_MAX, false, WindowedEnd::kDoubt},
      {"a byte over", stream, raw.size() + 1, UINT64_MAX, false, WindowedEnd::kDoubt},
      {"a code our decoder refuses", refused, raw.size(), UINT64_MAX, false, WindowedEnd::kDoubt},
      {"unreadable past the middle", stream, raw.size(), stream.size() / 2, false,
       WindowedEnd::kUnreadable},
      {"cancelled", stream, raw.size(), UINT64_MAX, true, WindowedEnd::kCancelled},
  };
  for (const auto& c : cases) {
    for (unsigned pieces : {1u, 8u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << pieces << " pieces");
      MemorySource source(c.stream, c.failFrom);
      const Inflated run = Inflate(source, c.size, pieces, c.cancel);
      EXPECT_EQ(run.end, c.end);
      EXPECT_TRUE(run.ordered);
    }
  }
}

}  // namespace
}  // namespace r1k
