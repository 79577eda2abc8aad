// Decoding tables for the Huffman codes of DEFLATE blocks (RFC 1951 3.2.2,
// 3.2.6, 3.2.7). One lookup of the next bits yields the symbol's meaning and
// its code length; codes longer than the primary table's index go through a
// second-level table named by the primary entry.
//
// Only complete codes are built: the Kraft sum of the lengths must be exactly
// one. Over-subscribed and incomplete codes are refused, so every bit string
// decodes to some entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "inflate_bits.h"

namespace r1k {

// An entry: value << 16 | kind << 12 | extra bits << 8 | bits consumed.
// A length or distance entry consumes its code and its extra bits at once;
// the extra bits' value is then taken from the bits as they were before.
//
// The kinds are numbered so that the two tests made on every code are one
// bit test each: a literal or pair has no kind bit above the lowest, and
// only a second-level table's kind has bit 2.
enum InflateKind : uint32_t {
  kInflateLiteral = 0,      // value: the byte
  // Two literals whose codes together fit the primary index (primary
  // litlen table only): value: the first byte | the second << 8; code bits:
  // both codes; extra: the first code's bits. A pair's kind is one more
  // than a literal's, so that a literal or a pair yields kind + 1 bytes.
  kInflateLiteralPair = 1,
  kInflateLength = 2,       // value: the base length; extra: its extra bits
  kInflateEnd = 3,          // end of block
  kInflateSub = 4,          // value: second-level table offset; extra: its index bits
  kInflateInvalid = 8,      // symbols a fixed code has but no stream may use
  kInflateDistance = 10,    // value: the base distance; extra: its extra bits
};

constexpr uint32_t EntryBits(uint32_t e) { return e & 0xff; }
constexpr uint32_t EntryExtra(uint32_t e) { return (e >> 8) & 0xf; }
constexpr uint32_t EntryKind(uint32_t e) { return (e >> 12) & 0xf; }
constexpr uint32_t EntryValue(uint32_t e) { return e >> 16; }
// The value of a length's or distance's extra bits in `buf`, the bits its
// code starts.
constexpr uint32_t EntryExtraValue(uint32_t e, uint64_t buf) {
  return static_cast<uint32_t>(buf >> (EntryBits(e) - EntryExtra(e))) & ((1u << EntryExtra(e)) - 1);
}
constexpr bool IsLiteralEntry(uint32_t e) { return (e & 0xE000u) == 0; }  // or a pair
constexpr bool IsSubEntry(uint32_t e) { return (e & (4u << 12)) != 0; }
static_assert(IsLiteralEntry(kInflateLiteralPair << 12) && !IsLiteralEntry(kInflateLength << 12));
static_assert(IsSubEntry(kInflateSub << 12) && !IsSubEntry(kInflateDistance << 12) &&
              !IsSubEntry(kInflateInvalid << 12) && !IsSubEntry(kInflateEnd << 12));

inline constexpr unsigned kLitLenPrimaryBits = 11;
inline constexpr unsigned kDistPrimaryBits = 8;
inline constexpr unsigned kPrecodeBits = 7;

// A complete code of at most 288 symbols has at most 144 primary entries
// with longer codes behind them, each needing at most 2^(15 - 11) entries;
// likewise 15 entries of 2^(15 - 8) for 30 distance codes (32 with the fixed
// code, whose codes are all 5 bits long).
struct LitLenTable {
  uint32_t e[(1u << kLitLenPrimaryBits) + 144 * 16];
};
struct DistTable {
  uint32_t e[(1u << kDistPrimaryBits) + 16 * 128];
};

// Builds the table for `count` code lengths (0 = unused). False for a code
// that is not complete.
bool BuildLitLenTable(const uint8_t* lengths, unsigned count, LitLenTable& table);
bool BuildDistTable(const uint8_t* lengths, unsigned count, DistTable& table);

// The fixed codes of RFC 1951 3.2.6, built once.
const LitLenTable& FixedLitLenTable();
const DistTable& FixedDistTable();

// Reads a dynamic block's code descriptions (after BFINAL and BTYPE) and
// builds both tables. False unless HLIT <= 29, HDIST <= 29, all three codes
// complete, no repeat runs past the last length or starts with nothing to
// repeat, and the end-of-block symbol has a code.
bool ReadDynamicTables(InflateBits& bits, LitLenTable& litlen, DistTable& dist);

// The entry for a primary entry `e` of the code whose bits start `buf`:
// `e` itself, or the second-level entry it names, found from the bits after
// the primary index. Nothing is consumed: the entry's code bits are the
// whole code's length.
inline uint32_t ResolveEntry(const uint32_t* table, unsigned primaryBits, uint64_t buf, uint32_t e) {
  if (!IsSubEntry(e)) return e;
  return table[EntryValue(e) + ((buf >> primaryBits) & ((1u << EntryExtra(e)) - 1))];
}

// The next litlen symbol, a pair taken as its first literal: its entry and,
// for a length, the length. Consumes its code and extra bits. `bits` holds
// at least 20 bits.
inline uint32_t DecodeLitLen(InflateBits& bits, const LitLenTable& t, uint32_t& length) {
  uint32_t e = ResolveEntry(t.e, kLitLenPrimaryBits, bits.buf,
                            t.e[bits.buf & ((1u << kLitLenPrimaryBits) - 1)]);
  if (EntryKind(e) == kInflateLiteralPair) {
    e = (e & 0x00ff0000u) | kInflateLiteral << 12 | EntryExtra(e);
  }
  length = EntryValue(e) + EntryExtraValue(e, bits.buf);
  bits.Drop(EntryBits(e));
  return e;
}

// The next distance symbol: its entry and the distance. Consumes its code
// and extra bits. `bits` holds at least 28 bits.
inline uint32_t DecodeDist(InflateBits& bits, const DistTable& t, uint32_t& distance) {
  const uint32_t e = ResolveEntry(t.e, kDistPrimaryBits, bits.buf,
                                  t.e[bits.buf & ((1u << kDistPrimaryBits) - 1)]);
  distance = EntryValue(e) + EntryExtraValue(e, bits.buf);
  bits.Drop(EntryBits(e));
  return e;
}

}  // namespace r1k
