// The block decoder writing bytes: its fast loop (whole-word refills and
// copies, paired literals) and its careful loop near the ends must give
// exactly zlib's input, refuse a stream that yields one byte more than the
// room, and refuse codes and distances no stream may use wherever they
// occur.
#include "platform/deflate/inflate_piece.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "odd_streams.h"
#include "zlib_checks.h"

namespace r1k {
namespace {

using Bytes = std::vector<uint8_t>;
using deflate_test::BitWriter;

// Decodes `stream` into a buffer of `room` bytes after `history`; the
// bytes written, or nothing when the decoder refuses.
std::optional<Bytes> Decode(std::span<const uint8_t> stream, size_t room,
                            const Bytes& history = {}) {
  Bytes out(history.size() + room, 0xEE);
  std::copy(history.begin(), history.end(), out.begin());
  InflatePiece piece;
  piece.StartDirect(stream, 0, out.data(), out.size(), history.size());
  BlockEnd end;
  do end = piece.DecodeBlock();
  while (end == BlockEnd::kMore);
  if (end != BlockEnd::kFinal) return std::nullopt;
  out.resize(piece.NarrowCount());  // the history and what followed
  return Bytes(out.begin() + static_cast<std::ptrdiff_t>(history.size()), out.end());
}

// Repeats of a random pattern `period` bytes long, with a stray byte now and
// then (none with `strays` false): matches at that distance, of every length.
Bytes Periodic(size_t n, size_t period, uint32_t seed, bool strays = true) {
  std::mt19937 rng(seed);
  Bytes pattern(period);
  for (auto& b : pattern) b = static_cast<uint8_t>(rng());
  Bytes data(n);
  for (size_t i = 0; i < n; ++i) {
    data[i] = strays && rng() % 97 == 0 ? static_cast<uint8_t>(rng()) : pattern[i % period];
  }
  return data;
}

// Few distinct bytes, skewed: short literal codes, many of them paired.
Bytes SkewedLiterals(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::geometric_distribution<int> small(0.45);
  Bytes data(n);
  for (auto& b : data) b = static_cast<uint8_t>(std::min(small(rng), 255));
  return data;
}

TEST(InflatePiece, GivesZlibsInputForEveryPeriodStrategyAndRoom) {
  struct Source {
    const char* name;
    Bytes data;
  };
  std::vector<Source> sources;
  for (size_t period : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 3000}) {
    sources.push_back({"periodic", Periodic(200000 + period, period, static_cast<uint32_t>(period))});
  }
  sources.push_back({"skewed", SkewedLiterals(300000, 5)});
  sources.push_back({"tiny", SkewedLiterals(40, 6)});
  for (const Source& s : sources) {
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_RLE, Z_FIXED, Z_HUFFMAN_ONLY}) {
      SCOPED_TRACE(testing::Message() << s.name << " " << s.data.size() << " strategy " << strategy);
      const Bytes stream = test::Compress(s.data, 9, strategy, -15);
      // Exactly the room, a little more, and a history before the output.
      for (size_t extra : {size_t{0}, size_t{1}, size_t{300}}) {
        const auto out = Decode(stream, s.data.size() + extra);
        ASSERT_TRUE(out.has_value()) << "extra " << extra;
        EXPECT_TRUE(*out == s.data) << "extra " << extra;
      }
      const auto behind = Decode(stream, s.data.size(), Bytes(1000, 7));
      ASSERT_TRUE(behind.has_value());
      EXPECT_TRUE(*behind == s.data);
      // One byte short of the room is refused.
      EXPECT_FALSE(Decode(stream, s.data.size() - 1).has_value());
    }
  }
}

// Fixed-code blocks (RFC 1951 3.2.6), written by hand.
void PutFixedLiteral(BitWriter& w, uint32_t byte) {
  byte < 144 ? w.PutCode(0x30 + byte, 8) : w.PutCode(0x190 + byte - 144, 9);
}
void PutFixedLength3(BitWriter& w) { w.PutCode(1, 7); }  // code 257

// `before` literals, then `bad`, then enough literals that the bad code lies
// deep inside the fast loop's reach, or right at the stream's end.
Bytes FixedBlockWith(size_t before, void (*bad)(BitWriter&), size_t after) {
  BitWriter w;
  w.Put(1, 1);  // final
  w.Put(1, 2);  // fixed codes
  for (size_t i = 0; i < before; ++i) PutFixedLiteral(w, static_cast<uint32_t>(i % 251));
  bad(w);
  for (size_t i = 0; i < after; ++i) PutFixedLiteral(w, 9);
  w.PutCode(0, 7);  // end of block
  w.Flush();
  return w.out;
}

TEST(InflatePiece, RefusesUnusableCodesAndDistancesAnywhere) {
  // Each breaks the stream at its own kind of symbol.
  struct Bad {
    const char* name;
    void (*put)(BitWriter&);
  };
  const Bad kBad[] = {
      {"distance past the start",
       [](BitWriter& w) {
         PutFixedLength3(w);
         w.PutCode(20, 5);  // distances 1025 to 1536
         w.Put(476, 9);     // 1501: one byte before the first
       }},
      {"literal/length code 286", [](BitWriter& w) { w.PutCode(0xC6, 8); }},
      {"literal/length code 287", [](BitWriter& w) { w.PutCode(0xC7, 8); }},
      {"distance code 30",
       [](BitWriter& w) {
         PutFixedLength3(w);
         w.PutCode(30, 5);
       }},
  };
  for (const Bad& bad : kBad) {
    for (size_t after : {size_t{0}, size_t{3}, size_t{5000}}) {
      SCOPED_TRACE(testing::Message() << bad.name << ", literals after " << after);
      const Bytes stream = FixedBlockWith(1500, bad.put, after);
      EXPECT_FALSE(Decode(stream, 1 << 20).has_value());
    }
  }
  // The same block with a distance that reaches exactly the first byte
  // decodes: the bound is the start, not a byte after it.
  const Bytes fine = FixedBlockWith(
      1500,
      [](BitWriter& w) {
        PutFixedLength3(w);
        w.PutCode(20, 5);  // distances 1025 to 1536
        w.Put(475, 9);     // 1500: back to the first byte
      },
      5000);
  const auto out = Decode(fine, 1 << 20);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 1500u + 3 + 5000);
  EXPECT_EQ((*out)[1500], 0);
  EXPECT_EQ((*out)[1502], 2);
}

// A piece started at a block inside the stream does not know the 32 KiB
// before it: its output names those bytes by markers until none can be
// reached any more, then goes on in bytes. Here every copy reaches back into
// a pattern that started before the piece, so markers are copied to the
// end: the symbols with their markers filled in must be the bytes
// themselves, and a marker lost in a copy would have let the piece go on in
// bytes too early, writing wrong ones.
TEST(InflatePiece, SpeculativeStartResolvesToTheBytesForEveryPeriod) {
  for (size_t period : {1, 2, 3, 5, 7, 8, 9, 16, 33, 3000}) {
    SCOPED_TRACE(testing::Message() << "period " << period);
    const Bytes data = Periodic(400000, period, static_cast<uint32_t>(period) + 40, false);
    const size_t split = 150000;
    // The first part ends with a flush to a byte boundary, where the next
    // block starts; the second part still reaches back into the first. The
    // smallest memory level makes blocks of at most 128 symbols: the piece
    // looks at its markers at every block's end.
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 1, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes stream(deflateBound(&z, data.size()) + 1024);
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(split);
    z.next_out = stream.data();
    z.avail_out = static_cast<uInt>(stream.size());
    ASSERT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    const uint64_t start = uint64_t{z.total_out} * 8;
    z.avail_in = static_cast<uInt>(data.size() - split);
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    stream.resize(z.total_out);
    deflateEnd(&z);

    InflatePiece piece;
    ASSERT_TRUE(piece.StartSpeculative(stream, start, data.size() - split));
    BlockEnd end;
    do end = piece.DecodeBlock();
    while (end == BlockEnd::kMore);
    ASSERT_EQ(end, BlockEnd::kFinal);
    ASSERT_EQ(piece.Produced(), data.size() - split);
    const uint8_t* window = data.data() + split - kInflateWindow;
    for (size_t i = 0; i < piece.WideCount(); ++i) {
      const uint16_t symbol = piece.Wide()[i];
      const uint8_t byte = symbol < 256 ? static_cast<uint8_t>(symbol) : window[symbol - 256];
      ASSERT_EQ(byte, data[split + i]) << "symbol " << i;
    }
    if (piece.NarrowCount() > 0) {
      ASSERT_TRUE(std::equal(piece.Narrow(), piece.Narrow() + piece.NarrowCount(),
                             data.begin() + static_cast<std::ptrdiff_t>(split + piece.WideCount())));
    }
  }
}

}  // namespace
}  // namespace r1k
