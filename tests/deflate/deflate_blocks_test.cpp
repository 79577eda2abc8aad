// The walk over DEFLATE blocks that finds where the final block begins,
// against zlib inflating the same stream block by block: the same bit and
// padding for streams of every block type, walked or told from the last
// bits of a compressor's output, and a refusal of streams that are cut
// short, yield another length or are damaged.
#include "platform/deflate/deflate_blocks.h"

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

struct LastBlock {
  bool ok = false;
  size_t bit = 0;
  unsigned padding = 0;
};

// zlib's view: inflate stops at each block's end (Z_BLOCK) and tells the
// unused bits of the last byte it took.
LastBlock ZlibLastBlock(const Bytes& stream, size_t expected) {
  LastBlock last;
  Bytes out(expected + 1);
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return last;
  zs.next_in = const_cast<Bytef*>(stream.data());
  zs.avail_in = static_cast<uInt>(stream.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  while (inflate(&zs, Z_BLOCK) == Z_OK) {
    if ((zs.data_type & 128) == 0) continue;
    const unsigned unread = static_cast<unsigned>(zs.data_type & 7);
    if ((zs.data_type & 64) != 0) {
      last.padding = unread;
      last.ok = zs.total_in == stream.size() && zs.total_out == expected;
      break;
    }
    last.bit = size_t{zs.total_in} * 8 - unread;
  }
  inflateEnd(&zs);
  return last;
}

LastBlock WalkedLastBlock(const Bytes& stream, size_t expected,
                          DeflateSource source = DeflateSource::kAny) {
  LastBlock last;
  last.ok = FindLastDeflateBlock(stream.data(), stream.size(), expected, last.bit, last.padding,
                                 source);
  return last;
}

Bytes Deflate(const Bytes& input, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, input.size()));
  out.resize(libdeflate_deflate_compress(c, input.data(), input.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// Inputs that make stored, fixed-code and dynamic-code blocks, long matches
// and far distances: noise, runs, text-like bytes, 16-bit ramps as the PNG
// encoder sees them, and mixtures whose statistics change midway.
std::vector<std::pair<std::string, Bytes>> Inputs() {
  std::mt19937 random(11);
  std::vector<std::pair<std::string, Bytes>> inputs;
  inputs.push_back({"empty", {}});
  inputs.push_back({"one byte", {42}});
  for (size_t size : {size_t{100}, size_t{65536}, size_t{200000}}) {
    Bytes noise(size), zeros(size, 0), text(size), ramp(size), mixed(size);
    for (size_t i = 0; i < size; ++i) {
      noise[i] = static_cast<uint8_t>(random());
      text[i] = static_cast<uint8_t>("the quick brown fox "[random() % 20]);
      ramp[i] = static_cast<uint8_t>(i % 2 == 0 ? (i / 600) : (i * 7 + random() % 4));
      mixed[i] = i < size / 3 ? noise[i] : (i < 2 * size / 3 ? text[i] : static_cast<uint8_t>(i / 97));
    }
    const std::string n = std::to_string(size);
    inputs.push_back({"noise " + n, noise});
    inputs.push_back({"zeros " + n, zeros});
    inputs.push_back({"text " + n, text});
    inputs.push_back({"ramp " + n, ramp});
    inputs.push_back({"mixed " + n, mixed});
  }
  return inputs;
}

// Both ways: walking every block, and telling the final block's end from
// the last bits of the compressor's own output.
TEST(DeflateBlocks, FindTheFinalBlockAsZlibDoes) {
  for (const auto& [name, input] : Inputs()) {
    for (int level : {0, 1, 6, 12}) {
      for (DeflateSource source : {DeflateSource::kAny, DeflateSource::kOwnCompressor}) {
        SCOPED_TRACE(name + ", level " + std::to_string(level) +
                     (source == DeflateSource::kAny ? ", walked" : ", own output"));
        const Bytes stream = Deflate(input, level);
        ASSERT_FALSE(stream.empty());
        const LastBlock want = ZlibLastBlock(stream, input.size());
        ASSERT_TRUE(want.ok);
        const LastBlock got = WalkedLastBlock(stream, input.size(), source);
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.bit, want.bit);
        EXPECT_EQ(got.padding, want.padding);
      }
    }
  }
}

TEST(DeflateBlocks, RefuseStreamsThatAreCutOrYieldAnotherLength) {
  for (const auto& [name, input] : Inputs()) {
    SCOPED_TRACE(name);
    const Bytes stream = Deflate(input, 6);
    EXPECT_FALSE(WalkedLastBlock(stream, input.size() + 1).ok);
    if (!input.empty()) {
      EXPECT_FALSE(WalkedLastBlock(stream, input.size() - 1).ok);
    }
    for (size_t cut : {size_t{0}, size_t{1}, stream.size() / 2, stream.size() - 1}) {
      if (cut >= stream.size()) continue;
      EXPECT_FALSE(WalkedLastBlock(Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)),
                                   input.size())
                       .ok)
          << "cut at " << cut;
    }
    Bytes longer = stream;
    longer.push_back(0);
    EXPECT_FALSE(WalkedLastBlock(longer, input.size()).ok) << "a byte after the end";
  }
}

// Damaged streams are refused or, where zlib too reads them as a stream of
// the expected length, walked to the same final block; never read past.
TEST(DeflateBlocks, SurviveDamagedStreams) {
  std::mt19937 random(5);
  for (const auto& [name, input] : Inputs()) {
    const Bytes stream = Deflate(input, 6);
    for (int trial = 0; trial < 40; ++trial) {
      Bytes damaged = stream;
      damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
      const LastBlock got = WalkedLastBlock(damaged, input.size());
      const LastBlock want = ZlibLastBlock(damaged, input.size());
      if (got.ok && want.ok) {
        EXPECT_EQ(got.bit, want.bit) << name;
        EXPECT_EQ(got.padding, want.padding) << name;
      }
      // Told from its last bits, damage may go unseen, but nothing is read
      // past the stream (the sanitizers watch).
      WalkedLastBlock(damaged, input.size(), DeflateSource::kOwnCompressor);
    }
  }
}

}  // namespace
}  // namespace r1k
