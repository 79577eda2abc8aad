// The parallel inflate against libdeflate: every "success" must be one that
// libdeflate gives too, with the same bytes; on ordinary streams it must
// succeed for any forced piece count.
#include "platform/deflate/inflate_parallel.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace r1k {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Words from a small vocabulary: long matches at many distances.
Bytes Repetitive(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ",
                                       "zeta, ", "eta ", "theta; "};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const char* w = kWords[rng() % 8];
    b.insert(b.end(), w, w + std::char_traits<char>::length(w));
  }
  b.resize(n);
  return b;
}

// Scanlines of a smooth noisy RGB picture, each behind a filter byte, the
// Sub filter applied: what a PNG encoder feeds zlib.
Bytes PhotoRows(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  constexpr size_t kWidth = 1500;
  Bytes b;
  for (size_t y = 0; b.size() < n; ++y) {
    b.push_back(1);
    uint8_t prev[3] = {0, 0, 0};
    for (size_t x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int v = static_cast<int>((x * (c + 1) + y * 2) / 7 % 256) + static_cast<int>(rng() % 9);
        const uint8_t px = static_cast<uint8_t>(v);
        b.push_back(static_cast<uint8_t>(px - prev[c]));
        prev[c] = px;
      }
    }
  }
  b.resize(n);
  return b;
}

// Long runs of one byte with short noisy stretches between them.
Bytes Runs(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    b.insert(b.end(), 1000 + rng() % 60000, static_cast<uint8_t>(rng()));
    for (int i = 0; i < 50; ++i) b.push_back(static_cast<uint8_t>(rng()));
  }
  b.resize(n);
  return b;
}

// zlib's output; with a flush mode, the input goes in in 64 KiB steps each
// followed by that flush (many small blocks, empty stored blocks between).
Bytes Compress(const Bytes& data, int level, int strategy, int flush = Z_NO_FLUSH) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
  Bytes out(deflateBound(&z, data.size()) + data.size() / 100 + 1024);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  constexpr size_t kStep = 64 * 1024;
  for (size_t at = 0; at < data.size();) {
    const size_t n = std::min(kStep, data.size() - at);
    z.next_in = const_cast<uint8_t*>(data.data() + at);
    z.avail_in = static_cast<uInt>(n);
    at += n;
    EXPECT_EQ(deflate(&z, flush), Z_OK);
  }
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// libdeflate's verdict on exactly `size` bytes of output.
bool LibdeflateInflate(const Bytes& stream, size_t size, Bytes& out) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  out.assign(size, 0);
  size_t consumed = 0;
  const bool ok = libdeflate_zlib_decompress_ex(d, stream.data(), stream.size(), out.data(), size,
                                                &consumed, nullptr) == LIBDEFLATE_SUCCESS;
  libdeflate_free_decompressor(d);
  return ok;
}

// A success of the parallel inflate is one libdeflate gives, same bytes.
// Returns whether the parallel inflate succeeded.
bool CheckAgainstLibdeflate(const Bytes& stream, size_t size, unsigned pieces) {
  Bytes parallel(size + 1, 0xAA);
  const bool ok = InflateParallel(stream, parallel.data(), size, pieces);
  if (ok) {
    Bytes reference;
    EXPECT_TRUE(LibdeflateInflate(stream, size, reference)) << "pieces " << pieces;
    parallel.resize(size);
    EXPECT_TRUE(parallel == reference) << "pieces " << pieces;
  }
  return ok;
}

struct Case {
  const char* name;
  Bytes (*make)(size_t, uint32_t);
  size_t size;
  int level;
  int strategy;
  int flush;
};

const Case kCases[] = {
    {"photo_l1", PhotoRows, 3 << 20, 1, Z_DEFAULT_STRATEGY, Z_NO_FLUSH},
    {"photo_l6", PhotoRows, 3 << 20, 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH},
    {"photo_l9_filtered", PhotoRows, 3 << 20, 9, Z_FILTERED, Z_NO_FLUSH},
    {"photo_huffman_only", PhotoRows, 2 << 20, 6, Z_HUFFMAN_ONLY, Z_NO_FLUSH},
    {"photo_rle", PhotoRows, 2 << 20, 6, Z_RLE, Z_NO_FLUSH},
    {"photo_fixed", PhotoRows, 2 << 20, 6, Z_FIXED, Z_NO_FLUSH},
    {"photo_full_flush", PhotoRows, 2 << 20, 6, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH},
    {"photo_sync_flush", PhotoRows, 2 << 20, 6, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH},
    {"repetitive_l9", Repetitive, 6 << 20, 9, Z_DEFAULT_STRATEGY, Z_NO_FLUSH},
    {"repetitive_l1", Repetitive, 3 << 20, 1, Z_DEFAULT_STRATEGY, Z_NO_FLUSH},
    {"random_stored", RandomBytes, 3 << 20, 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH},
    {"runs", Runs, 8 << 20, 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH},
    {"tiny", Repetitive, 100, 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH},
    {"tiny_stored", RandomBytes, 300, 0, Z_DEFAULT_STRATEGY, Z_NO_FLUSH},
    {"empty", RandomBytes, 0, 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH},
};

class InflateParallelCases : public testing::TestWithParam<Case> {};

// Every forced piece count, far past the useful ones, gives the same bytes.
// Streams made only of stored or fixed blocks offer no start to search for
// and are then decoded as one piece, which still succeeds.
TEST_P(InflateParallelCases, MatchesLibdeflateForAnyPieceCount) {
  const Case& c = GetParam();
  const Bytes data = c.make(c.size, 7);
  const Bytes stream = Compress(data, c.level, c.strategy, c.flush);
  for (unsigned pieces : {0u, 1u, 2u, 3u, 8u, 15u, 64u, 400u}) {
    Bytes out(data.size() + 1, 0x55);
    ASSERT_TRUE(InflateParallel(stream, out.data(), data.size(), pieces)) << "pieces " << pieces;
    out.resize(data.size());
    ASSERT_TRUE(out == data) << "pieces " << pieces;
  }
}

// Wrong sizes and damaged streams never give a success libdeflate would not.
TEST_P(InflateParallelCases, DamageNeverPassesUnnoticed) {
  const Case& c = GetParam();
  const Bytes data = c.make(c.size, 11);
  const Bytes stream = Compress(data, c.level, c.strategy, c.flush);
  for (unsigned pieces : {1u, 4u, 15u}) {
    if (data.size() > 0) {
      EXPECT_FALSE(CheckAgainstLibdeflate(stream, data.size() - 1, pieces));
    }
    EXPECT_FALSE(CheckAgainstLibdeflate(stream, data.size() + 1, pieces));
    Bytes adler = stream;
    adler[adler.size() - 2] ^= 0x10;
    EXPECT_FALSE(CheckAgainstLibdeflate(adler, data.size(), pieces));
    Bytes truncated(stream.begin(), stream.end() - 5);
    EXPECT_FALSE(CheckAgainstLibdeflate(truncated, data.size(), pieces));
    std::mt19937 rng(pieces);
    for (int k = 0; k < 4; ++k) {
      Bytes corrupt = stream;
      corrupt[2 + rng() % (corrupt.size() - 6)] ^= static_cast<uint8_t>(1 + rng() % 255);
      CheckAgainstLibdeflate(corrupt, data.size(), pieces);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, InflateParallelCases, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes after the Adler-32 are ignored, as libdeflate ignores them; a bad
// zlib header is refused.
TEST(InflateParallel, TrailingBytesIgnoredAndHeaderChecked) {
  const Bytes data = PhotoRows(2 << 20, 3);
  Bytes stream = Compress(data, 6, Z_DEFAULT_STRATEGY);
  stream.insert(stream.end(), {1, 2, 3, 4, 5});
  EXPECT_TRUE(CheckAgainstLibdeflate(stream, data.size(), 8));
  for (int bad : {0, 1}) {
    Bytes broken = stream;
    if (bad == 0) broken[0] = 0x79;  // CINFO 7 kept, CM 9
    if (bad == 1) broken[1] |= 0x20;  // preset dictionary
    EXPECT_FALSE(CheckAgainstLibdeflate(broken, data.size(), 8));
  }
}

// A stream handed over is given back only once the pieces are linked: a
// good one inflates, then reads as zeros; one broken after that point (its
// Adler-32) fails with the stream gone; one refused before (its header)
// fails with the stream intact, for the ordinary inflate to name the error.
TEST(InflateParallel, HandedOverStreamGivenBackOnlyOnceLinked) {
  const Bytes data = PhotoRows(6 << 20, 5);
  const Bytes stream = Compress(data, 6, Z_DEFAULT_STRATEGY);
  struct Variant {
    const char* name;
    size_t at;      // byte changed, or SIZE_MAX for none
    uint8_t flip;
    bool ok, released;
  };
  const Variant variants[] = {{"good", SIZE_MAX, 0, true, true},
                              {"adler", stream.size() - 2, 0x10, false, true},
                              {"header", 1, 0x20, false, false}};
  for (const Variant& v : variants) {
    Bytes given = stream;
    if (v.at != SIZE_MAX) given[v.at] ^= v.flip;
    const Bytes before = given;
    Bytes out(data.size());
    bool released = !v.released;
    EXPECT_EQ(InflateParallel(given, out.data(), data.size(), 4, &released), v.ok) << v.name;
    EXPECT_EQ(released, v.released) << v.name;
    if (v.ok) {
      EXPECT_TRUE(out == data) << v.name;
    }
    if (v.released) {
      // The pages wholly inside the stream read as zeros once given back.
      const size_t middle = given.size() / 2;
      EXPECT_EQ(given[middle] | given[middle + 1] | given[middle + 2] | given[middle + 3], 0) << v.name;
    } else {
      EXPECT_TRUE(given == before) << v.name;
    }
  }
}

}  // namespace
}  // namespace r1k
