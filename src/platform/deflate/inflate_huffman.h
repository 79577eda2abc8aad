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

// An entry: value << 16 | kind << 12 | extra bits << 8 | code bits.
enum InflateKind : uint32_t {
  kInflateLiteral = 0,  // value: the byte
  kInflateLength = 1,   // value: the base length; extra: its extra bits
  kInflateEnd = 2,      // end of block
  kInflateSub = 3,      // value: second-level table offset; extra: its index bits
  kInflateDistance = 4, // value: the base distance; extra: its extra bits
  kInflateInvalid = 5,  // symbols a fixed code has but no stream may use
};

constexpr uint32_t EntryBits(uint32_t e) { return e & 0xff; }
constexpr uint32_t EntryExtra(uint32_t e) { return (e >> 8) & 0xf; }
constexpr uint32_t EntryKind(uint32_t e) { return (e >> 12) & 0xf; }
constexpr uint32_t EntryValue(uint32_t e) { return e >> 16; }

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

// The entry for the next litlen symbol; consumes its code. `bits` holds at
// least 15 bits.
inline uint32_t DecodeLitLen(InflateBits& bits, const LitLenTable& t) {
  uint32_t e = t.e[bits.buf & ((1u << kLitLenPrimaryBits) - 1)];
  if (EntryKind(e) == kInflateSub) {
    bits.Drop(kLitLenPrimaryBits);
    e = t.e[EntryValue(e) + (bits.buf & ((1u << EntryExtra(e)) - 1))];
  }
  bits.Drop(EntryBits(e));
  return e;
}

inline uint32_t DecodeDist(InflateBits& bits, const DistTable& t) {
  uint32_t e = t.e[bits.buf & ((1u << kDistPrimaryBits) - 1)];
  if (EntryKind(e) == kInflateSub) {
    bits.Drop(kDistPrimaryBits);
    e = t.e[EntryValue(e) + (bits.buf & ((1u << EntryExtra(e)) - 1))];
  }
  bits.Drop(EntryBits(e));
  return e;
}

}  // namespace r1k
