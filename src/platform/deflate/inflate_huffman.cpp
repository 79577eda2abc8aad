#include "inflate_huffman.h"

#include <array>

#include "deflate_tables.h"

namespace r1k {
namespace {

// The low eight bits stay zero so that BuildTable can OR in the number of code bits to drop.
constexpr uint32_t Entry(uint32_t kind, uint32_t value, uint32_t extra) {
  return value << 16 | kind << 12 | extra << 8;
}

using deflate::kDistanceBase;
using deflate::kDistanceExtra;
using deflate::kLengthBase;
using deflate::kLengthExtra;

constexpr std::array<uint32_t, 288> LitLenMeanings() {
  std::array<uint32_t, 288> m{};
  for (uint32_t s = 0; s < 256; ++s) m[s] = Entry(kInflateLiteral, s, 0);
  m[256] = Entry(kInflateEnd, 0, 0);
  for (uint32_t s = 257; s < 286; ++s) {
    m[s] = Entry(kInflateLength, kLengthBase[s - 257], kLengthExtra[s - 257]);
  }
  m[286] = m[287] = Entry(kInflateInvalid, 0, 0);
  return m;
}

constexpr std::array<uint32_t, 32> DistMeanings() {
  std::array<uint32_t, 32> m{};
  for (uint32_t s = 0; s < 30; ++s) m[s] = Entry(kInflateDistance, kDistanceBase[s], kDistanceExtra[s]);
  m[30] = m[31] = Entry(kInflateInvalid, 0, 0);
  return m;
}

constexpr std::array<uint32_t, 288> kLitLenMeanings = LitLenMeanings();
constexpr std::array<uint32_t, 32> kDistMeanings = DistMeanings();

constexpr std::array<uint8_t, 256> ByteReversals() {
  std::array<uint8_t, 256> r{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < 8; ++i) v |= ((b >> i) & 1) << (7 - i);
    r[b] = static_cast<uint8_t>(v);
  }
  return r;
}
constexpr std::array<uint8_t, 256> kByteReversals = ByteReversals();

// The low `bits` bits of `code` (at most 16) in reverse order.
uint32_t Reverse(uint32_t code, unsigned bits) {
  const uint32_t reversed16 = uint32_t{kByteReversals[code & 0xff]} << 8 | kByteReversals[(code >> 8) & 0xff];
  return reversed16 >> (16 - bits);
}

// The canonical code of RFC 1951 3.2.2 in a primary table indexed by the
// first `primary` bits read (the code's first bit is its most significant, and
// is read first) and second-level tables for longer codes.
bool BuildTable(const uint8_t* lengths, unsigned count, const uint32_t* meanings,
                unsigned primary, uint32_t* table, size_t capacity) {
  unsigned per_length[16] = {};
  for (unsigned s = 0; s < count; ++s) {
    if (lengths[s] > 15) return false;
    ++per_length[lengths[s]];
  }
  per_length[0] = 0;
  // Kraft: the unused share of the code space, in units of 2^-length.
  int64_t open = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    open = open * 2 - per_length[len];
    if (open < 0) return false;  // over-subscribed
  }
  if (open != 0) return false;  // incomplete (or empty)

  uint32_t next_code[16] = {};
  uint32_t code = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    code = (code + per_length[len - 1]) << 1;
    next_code[len] = code;
  }
  uint32_t codes[288];
  uint8_t sub_bits[1u << kLitLenPrimaryBits] = {};
  // The primary entries that lead to a second-level table, as first seen.
  uint16_t subs[288];
  unsigned sub_count = 0;
  for (unsigned s = 0; s < count; ++s) {
    const unsigned len = lengths[s];
    if (len == 0) continue;
    codes[s] = next_code[len]++;
    if (len <= primary) {
      const uint32_t entry = meanings[s] | (len + EntryExtra(meanings[s]));
      for (uint32_t i = Reverse(codes[s], len); i < (1u << primary); i += 1u << len) table[i] = entry;
    } else {
      const uint32_t index = Reverse(codes[s] >> (len - primary), primary);
      if (sub_bits[index] == 0) subs[sub_count++] = static_cast<uint16_t>(index);
      if (len - primary > sub_bits[index]) sub_bits[index] = static_cast<uint8_t>(len - primary);
    }
  }
  size_t offset = size_t{1} << primary;
  uint32_t sub_offset[1u << kLitLenPrimaryBits];
  for (unsigned k = 0; k < sub_count; ++k) {
    const uint32_t i = subs[k];
    sub_offset[i] = static_cast<uint32_t>(offset);
    // Consumes nothing itself: the second-level entry consumes the code.
    table[i] = Entry(kInflateSub, static_cast<uint32_t>(offset), sub_bits[i]);
    offset += size_t{1} << sub_bits[i];
    if (offset > capacity) return false;
  }
  for (unsigned s = 0; s < count; ++s) {
    const unsigned len = lengths[s];
    if (len <= primary) continue;
    const unsigned rest = len - primary;
    const uint32_t index = Reverse(codes[s] >> rest, primary);
    // The whole code length: a second-level entry is found from the bits
    // after the primary index, and consumes them all at once.
    const uint32_t entry = meanings[s] | (len + EntryExtra(meanings[s]));
    uint32_t* sub = table + sub_offset[index];
    for (uint32_t i = Reverse(codes[s] & ((1u << rest) - 1), rest); i < (1u << sub_bits[index]);
         i += 1u << rest) {
      sub[i] = entry;
    }
  }
  return true;
}

// Joins, in the primary table, every literal whose code leaves room in the
// index for the whole code of a second literal into a pair: one lookup then
// yields both. The entry for the bits after the first code is the one at
// those bits alone (the index's high bits zero), whenever its code fits in
// what the index has left. That index is below the pair's own, so going
// down from the top, it still holds a single literal. `shortest` is the
// shortest literal code: where two of them do not fit, nothing is paired.
void PairLiterals(uint32_t* primary, unsigned shortest) {
  if (2 * shortest > kLitLenPrimaryBits) return;
  for (uint32_t i = 1u << kLitLenPrimaryBits; i-- > 0;) {
    const uint32_t first = primary[i];
    if (EntryKind(first) != kInflateLiteral) continue;
    const uint32_t firstBits = EntryBits(first);
    if (firstBits + shortest > kLitLenPrimaryBits) continue;
    const uint32_t second = primary[i >> firstBits];
    if (EntryKind(second) != kInflateLiteral ||
        EntryBits(second) > kLitLenPrimaryBits - firstBits) {
      continue;
    }
    primary[i] = (EntryValue(first) | EntryValue(second) << 8) << 16 |
                 kInflateLiteralPair << 12 | firstBits << 8 | (firstBits + EntryBits(second));
  }
}

}  // namespace

bool BuildLitLenTable(const uint8_t* lengths, unsigned count, LitLenTable& table) {
  if (count > 288) return false;
  if (!BuildTable(lengths, count, kLitLenMeanings.data(), kLitLenPrimaryBits, table.e,
                  sizeof(table.e) / sizeof(table.e[0]))) {
    return false;
  }
  unsigned shortest = 16;
  for (unsigned s = 0; s < count && s < 256; ++s) {
    if (lengths[s] != 0 && lengths[s] < shortest) shortest = lengths[s];
  }
  PairLiterals(table.e, shortest);
  return true;
}

bool BuildDistTable(const uint8_t* lengths, unsigned count, DistTable& table) {
  if (count > 32) return false;
  return BuildTable(lengths, count, kDistMeanings.data(), kDistPrimaryBits, table.e,
                    sizeof(table.e) / sizeof(table.e[0]));
}

const LitLenTable& FixedLitLenTable() {
  // Initialised once even with concurrent callers, and never freed, so the reference stays valid.
  static const LitLenTable* table = [] {
    uint8_t lengths[288];
    for (unsigned s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    auto* t = new LitLenTable;
    BuildLitLenTable(lengths, 288, *t);
    return t;
  }();
  return *table;
}

const DistTable& FixedDistTable() {
  static const DistTable* table = [] {
    uint8_t lengths[32];
    for (auto& l : lengths) l = 5;
    auto* t = new DistTable;
    BuildDistTable(lengths, 32, *t);
    return t;
  }();
  return *table;
}

bool ReadDynamicTables(InflateBits& bits, LitLenTable& litlen, DistTable& dist) {
  bits.Refill();
  const unsigned hlit = bits.Bits(5) + 257;
  const unsigned hdist = bits.Bits(10) >> 5;
  const unsigned hclen = (bits.Bits(14) >> 10) + 4;
  bits.Drop(14);
  if (hlit > 286 || hdist + 1 > 30) return false;
  const unsigned total = hlit + hdist + 1;

  uint8_t pre_lengths[19] = {};
  for (unsigned i = 0; i < hclen; ++i) {
    // After the first 14 bits at least 42 remain, enough for 14 lengths, while up to 19 may come.
    if (bits.left < 3) bits.Refill();
    pre_lengths[deflate::kCodeLengthOrder[i]] = static_cast<uint8_t>(bits.Bits(3));
    bits.Drop(3);
  }
  uint32_t pre_meanings[19];
  for (uint32_t s = 0; s < 19; ++s) pre_meanings[s] = Entry(kInflateLiteral, s, 0);
  uint32_t pre[1u << kPrecodeBits];
  if (!BuildTable(pre_lengths, 19, pre_meanings, kPrecodeBits, pre, 1u << kPrecodeBits)) {
    return false;
  }

  uint8_t lengths[286 + 30];
  unsigned i = 0;
  while (i < total) {
    bits.Refill();
    // Code lengths here are at most 7, the table's index width, so no entry leads to a second
    // level.
    const uint32_t e = pre[bits.buf & ((1u << kPrecodeBits) - 1)];
    bits.Drop(EntryBits(e));
    const uint32_t symbol = EntryValue(e);
    if (symbol < 16) {
      lengths[i++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint8_t value = 0;
    unsigned repeat;
    if (symbol == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + bits.Bits(2);
      bits.Drop(2);
    } else if (symbol == 17) {
      repeat = 3 + bits.Bits(3);
      bits.Drop(3);
    } else {
      repeat = 11 + bits.Bits(7);
      bits.Drop(7);
    }
    // A repeat may cross from the literal/length lengths into the distance lengths, as both share
    // one array.
    if (repeat > total - i) return false;
    for (unsigned k = 0; k < repeat; ++k) lengths[i++] = value;
  }
  // Always a length that was read, since hlit is at least 257.
  if (lengths[256] == 0) return false;
  return BuildLitLenTable(lengths, hlit, litlen) && BuildDistTable(lengths + hlit, hdist + 1, dist);
}

}  // namespace r1k
