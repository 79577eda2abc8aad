// zlib streams (RFC 1950/1951) that are valid but that this program's own
// DEFLATE decoder refuses, for the tests of what settles its doubts.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace r1k::deflate_test {

// A DEFLATE bit writer (RFC 1951: least significant bit first; Huffman codes
// most significant bit first).
struct BitWriter {
  std::vector<uint8_t> out;
  uint32_t acc = 0, bits = 0;
  void Put(uint32_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) PutBit(value >> i & 1);
  }
  void PutCode(uint32_t code, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) PutBit(code >> i & 1);
  }
  void PutBit(uint32_t bit) {
    acc |= bit << bits;
    if (++bits == 8) {
      out.push_back(static_cast<uint8_t>(acc));
      acc = bits = 0;
    }
  }
  void Flush() {
    if (bits > 0) out.push_back(static_cast<uint8_t>(acc));
    acc = bits = 0;
  }
};

// One final dynamic block of literals whose distance code has no codes at
// all: RFC 1951 lets a block without matches leave it empty, libdeflate
// accepts it, our own decoder does not.
inline std::vector<uint8_t> LiteralBlockWithoutDistances(std::span<const uint8_t> data) {
  BitWriter w;
  w.Put(1, 1);   // final
  w.Put(2, 2);   // dynamic
  w.Put(0, 5);   // 257 literal/length codes
  w.Put(0, 5);   // 1 distance code
  w.Put(3, 4);   // 7 code length codes: for 16, 17, 18, 0, 8, 7, 9
  for (uint32_t len : {0u, 0u, 0u, 2u, 1u, 0u, 2u}) w.Put(len, 3);
  // Code lengths 8 -> 0, 0 -> 10, 9 -> 11.
  for (int s = 0; s < 255; ++s) w.PutCode(0, 1);  // literals 0 to 254: 8 bits
  w.PutCode(3, 2);                                // literal 255: 9 bits
  w.PutCode(3, 2);                                // end of block: 9 bits
  w.PutCode(2, 2);                                // the one distance code: unused
  for (uint8_t b : data) b < 255 ? w.PutCode(b, 8) : w.PutCode(510, 9);
  w.PutCode(511, 9);
  w.Flush();
  return w.out;
}

// `raw` deflated in ordinary blocks up to `split`, then in the block above:
// a zlib stream valid for libdeflate only.
inline std::vector<uint8_t> StreamOurDecoderRefuses(const std::vector<uint8_t>& raw,
                                                    size_t split) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<uint8_t> out = {0x78, 0x9C};
  std::vector<uint8_t> part(deflateBound(&z, split) + 64);
  z.next_in = const_cast<uint8_t*>(raw.data());
  z.avail_in = static_cast<uInt>(split);
  z.next_out = part.data();
  z.avail_out = static_cast<uInt>(part.size());
  EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);  // ends on a byte boundary
  out.insert(out.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(z.total_out));
  deflateEnd(&z);
  const std::vector<uint8_t> block = LiteralBlockWithoutDistances(std::span(raw).subspan(split));
  out.insert(out.end(), block.begin(), block.end());
  const uint32_t adler = static_cast<uint32_t>(adler32(1, raw.data(), static_cast<uInt>(raw.size())));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(adler >> shift));
  return out;
}

}  // namespace r1k::deflate_test
