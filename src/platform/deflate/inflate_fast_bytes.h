// The fast loop of a Huffman-coded block decoded into plain bytes. It runs
// while at least 16 input bytes and kFastOutputRoom bytes of output room
// are left, so that inside it nothing is checked per symbol but the codes
// themselves and the distances: refills read whole words, up to three
// literals go out per refill, and a match is copied in whole words that may
// run past its end. The entry for the next code is looked up as soon as the
// bits before it are consumed, so that the table load overlaps the work on
// the symbol before. Near the end of the input or of the output it stops
// between two symbols, and the careful loop goes on from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "inflate_bits.h"
#include "inflate_huffman.h"

namespace r1k {

// How the fast loop stopped.
enum class FastBytesEnd {
  kBlockEnd,  // at the end-of-block code, consumed
  kInvalid,   // at a code no stream may use, or a distance too far back
  kNearEnd,   // before the next code, close to the end of the input or output
};

// A match (258 bytes) and the 16-byte copies' overrun past it.
inline constexpr size_t kFastOutputRoom = 258 + 16;
static_assert(kInflateLiteral == 0 && kInflateLiteralPair == 1);

namespace fast_bytes {

// At least 56 bits buffered afterwards; the caller makes sure 8 bytes can be
// read at `next`.
inline void RefillWord(InflateBits& bits) {
  uint64_t word;
  std::memcpy(&word, bits.next, 8);
  bits.buf |= word << bits.left;
  bits.next += (63 - bits.left) >> 3;
  bits.left |= 56;
}

// Writes the literal or pair of entry `e` (two bytes, of which a single
// literal keeps one) and consumes its codes.
inline void WriteLiterals(uint8_t*& pos, InflateBits& bits, uint32_t e) {
  bits.Drop(EntryBits(e));
  const uint32_t value = EntryValue(e);
  pos[0] = static_cast<uint8_t>(value);
  pos[1] = static_cast<uint8_t>(value >> 8);
  pos += 1 + ((e >> 12) & 1);  // a literal or a pair
}

// Copies `len` bytes from `dist` back; may write up to 15 bytes past the
// end. Every step copies 16 bytes through a register and moves on by as
// many of them as are final: 16, or the distance when it is shorter (the
// bytes past it were not written yet when they were read). One loop for
// every distance, so that no branch has to guess which kind of copy comes;
// only a run of one byte, long ones among them, goes 16 bytes a step.
inline void CopyMatch(uint8_t* pos, size_t dist, size_t len) {
  const uint8_t* src = pos - dist;
  uint8_t* const stop = pos + len;
  if (dist == 1) {
    uint8_t run[16];
    std::memset(run, *src, 16);
    do {
      std::memcpy(pos, run, 16);
      pos += 16;
    } while (pos < stop);
    return;
  }
  const size_t step = dist < 16 ? dist : 16;
  do {
    uint8_t chunk[16];
    std::memcpy(chunk, src, 16);
    std::memcpy(pos, chunk, 16);
    pos += step;
    src += step;
  } while (pos < stop);
}

}  // namespace fast_bytes

// Decodes symbols into out[pos, end) from `base` on (the earliest byte a
// distance may reach) while the room lasts.
inline FastBytesEnd DecodeBytesFast(InflateBits& bits_io, const LitLenTable& litlen,
                                    const DistTable& dist, const uint8_t* base, uint8_t*& pos_io,
                                    const uint8_t* end) {
  using fast_bytes::RefillWord;
  using fast_bytes::WriteLiterals;
  constexpr uint32_t kLitLenMask = (1u << kLitLenPrimaryBits) - 1;
  constexpr uint32_t kDistMask = (1u << kDistPrimaryBits) - 1;
  if (bits_io.end - bits_io.next < 16 || end - pos_io < static_cast<ptrdiff_t>(kFastOutputRoom)) {
    return FastBytesEnd::kNearEnd;
  }
  InflateBits bits = bits_io;  // a local copy, kept in registers
  uint8_t* pos = pos_io;
  const uint8_t* const inputStop = bits.end - 16;
  const uint8_t* const outputStop = end - kFastOutputRoom;
  FastBytesEnd result = FastBytesEnd::kNearEnd;
  RefillWord(bits);
  uint32_t e = litlen.e[bits.buf & kLitLenMask];
  for (;;) {
    // At least 56 bits buffered; `e` is the primary entry of the next code.
    // Literals and pairs come straight from the primary table, whose codes
    // are at most 11 bits long: three of them take at most 33 bits. Each
    // writes two bytes and keeps one or both.
    if (IsLiteralEntry(e)) {
      WriteLiterals(pos, bits, e);
      e = litlen.e[bits.buf & kLitLenMask];
      if (IsLiteralEntry(e)) {
        WriteLiterals(pos, bits, e);
        e = litlen.e[bits.buf & kLitLenMask];
        if (IsLiteralEntry(e)) {
          WriteLiterals(pos, bits, e);
          if (bits.next > inputStop || pos > outputStop) break;
          RefillWord(bits);
          e = litlen.e[bits.buf & kLitLenMask];
          continue;
        }
      }
      // Stop before this code: its bits are still buffered, and the careful
      // loop decodes it again. Otherwise a refill keeps them too.
      if (bits.next > inputStop || pos > outputStop) break;
      RefillWord(bits);
    }
    // A longer code: a literal, or a length, or the end of the block.
    e = ResolveEntry(litlen.e, kLitLenPrimaryBits, bits.buf, e);
    if (IsLiteralEntry(e)) {
      WriteLiterals(pos, bits, e);
      if (bits.next > inputStop || pos > outputStop) break;
      RefillWord(bits);
      e = litlen.e[bits.buf & kLitLenMask];
      continue;
    }
    if (EntryKind(e) != kInflateLength) {
      if (EntryKind(e) == kInflateEnd) {
        bits.Drop(EntryBits(e));
        result = FastBytesEnd::kBlockEnd;
      } else {
        result = FastBytesEnd::kInvalid;
      }
      break;
    }
    // A length, its extra bits, a distance and its extra bits: at most 48.
    const uint32_t len = EntryValue(e) + EntryExtraValue(e, bits.buf);
    bits.Drop(EntryBits(e));
    const uint32_t de =
        ResolveEntry(dist.e, kDistPrimaryBits, bits.buf, dist.e[bits.buf & kDistMask]);
    if (EntryKind(de) != kInflateDistance) {
      result = FastBytesEnd::kInvalid;
      break;
    }
    const uint32_t d = EntryValue(de) + EntryExtraValue(de, bits.buf);
    bits.Drop(EntryBits(de));
    if (d > static_cast<size_t>(pos - base)) {
      result = FastBytesEnd::kInvalid;
      break;
    }
    fast_bytes::CopyMatch(pos, d, len);
    pos += len;
    if (bits.next > inputStop || pos > outputStop) break;
    RefillWord(bits);
    e = litlen.e[bits.buf & kLitLenMask];
  }
  bits_io = bits;
  pos_io = pos;
  return result;
}

}  // namespace r1k
