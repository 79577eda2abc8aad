// The fast loop of a Huffman-coded block, into bytes or into the 16-bit
// symbols of a piece that does not know its window yet. It runs while at
// least 16 input bytes and kFastOutputRoom symbols of output room are left,
// so that inside it nothing is checked per symbol but the codes themselves
// and the distances: refills read whole words, up to three literals or
// pairs go out per refill, and a match is copied 16 bytes at a time, which
// may run past its end. The entry for the next code is looked up as soon as
// the bits before it are consumed, so that the table load overlaps the work
// on the symbol before. Near the end of the input or of the output it stops
// between two symbols, and the careful loop goes on from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "inflate_bits.h"
#include "inflate_huffman.h"

namespace r1k {

// How the fast loop stopped.
enum class FastLoopEnd {
  kBlockEnd,  // at the end-of-block code, consumed
  kInvalid,   // at a code no stream may use, or a distance too far back
  kNearEnd,   // before the next code, close to the end of the input or output
};

// A match (258 symbols) and the 16-byte copies' overrun past it.
inline constexpr size_t kFastOutputRoom = 258 + 16;
static_assert(kInflateLiteral == 0 && kInflateLiteralPair == 1);

namespace fast_loop {

// Writes the literal or pair of entry `e` (two symbols, of which a single
// literal keeps one) and consumes its codes.
template <class Sym>
inline void WriteLiterals(Sym*& pos, InflateBits& bits, uint32_t e) {
  bits.Drop(EntryBits(e));
  const uint32_t value = EntryValue(e);
  pos[0] = static_cast<Sym>(value & 0xff);
  pos[1] = static_cast<Sym>(value >> 8);
  pos += 1 + ((e >> 12) & 1);  // a literal or a pair
}

// The steps every match of at least a step's distance copies; past them
// the steps go two at a time.
inline constexpr size_t kShortSteps = 3;

// Where the copy of a match of `len` symbols from at least a step back
// stops writing, in symbols of `step` to a step.
constexpr size_t FurthestWrite(size_t len, size_t step) {
  size_t k = kShortSteps;
  while (k * step < len) k += 2;
  return k * step;
}
constexpr bool CopiesStayInRoom() {
  for (size_t len = 3; len <= 258; ++len) {
    if (FurthestWrite(len, 16) > kFastOutputRoom || FurthestWrite(len, 8) > kFastOutputRoom) {
      return false;
    }
  }
  return true;
}
static_assert(CopiesStayInRoom());

// One step of a copy: 16 bytes through a register.
inline void CopyStep(void* to, const void* from) {
  uint8_t chunk[16];
  std::memcpy(chunk, from, 16);
  std::memcpy(to, chunk, 16);
}

// Copies `len` symbols from `dist` back; may write up to 31 bytes past the
// end, and a short match up to 48 bytes in all (within kFastOutputRoom).
// Every step copies 16 bytes through a register and moves on by as many of
// them as are final: 16, or the distance when it is shorter (the symbols
// past it were not written yet when they were read). A run of one symbol, long ones among them, goes 16
// bytes a step from a register filled once.
//
// Without kSee, a match from at least a step back takes three steps
// whatever its length, and only the longer ones go on in a loop, two steps
// a round: most matches are short (a PNG's mostly 3 to 30 bytes from a row
// above), and a loop for every match mispredicted its exit at nearly every
// one; the long ones of flat areas go twice as far per branch.
//
// With kSee, tells whether the copy may hold a window marker (a symbol
// above 255): a period shorter than a step is looked at once; otherwise the
// steps are OR-ed together, and a marker in the few symbols the last step
// reads past the source only makes the answer cautious.
template <class Sym, bool kSee>
inline bool CopyMatch(Sym* pos, size_t dist, size_t len) {
  constexpr size_t kStep = 16 / sizeof(Sym);
  const Sym* src = pos - dist;
  Sym* const stop = pos + len;
  if (dist == 1) {
    Sym run[kStep];
    for (Sym& s : run) s = *src;
    do {
      std::memcpy(pos, run, 16);
      pos += kStep;
    } while (pos < stop);
    return kSee && *src > 255;
  }
  if (!kSee && dist >= kStep) {
    for (size_t k = 0; k < kShortSteps; ++k) CopyStep(pos + k * kStep, src + k * kStep);
    for (size_t k = kShortSteps; k * kStep < len; k += 2) {
      CopyStep(pos + k * kStep, src + k * kStep);
      CopyStep(pos + (k + 1) * kStep, src + (k + 1) * kStep);
    }
    return false;
  }
  bool seen = false;
  if (dist < kStep) {
    // The first step reads past `pos`, symbols not written yet. Written
    // first, their page is a page of this buffer when it is read: a page
    // first read is the kernel's shared zero page, and the write after it
    // replaces that page at the price of a TLB flush on every core the
    // process runs on.
    pos[kStep - 1] = 0;
    if (kSee) {
      for (size_t k = 0; k < dist; ++k) seen |= src[k] > 255;
    }
  }
  const size_t step = dist < kStep ? dist : kStep;
  uint64_t ored = 0;
  do {
    uint8_t chunk[16];
    std::memcpy(chunk, src, 16);
    std::memcpy(pos, chunk, 16);
    if constexpr (kSee) {
      uint64_t low, high;
      std::memcpy(&low, chunk, 8);
      std::memcpy(&high, chunk + 8, 8);
      ored |= low | high;
    }
    pos += step;
    src += step;
  } while (pos < stop);
  if constexpr (kSee) {
    if (dist >= kStep) seen = (ored & 0xFF00FF00FF00FF00u) != 0;
  }
  return seen;
}

}  // namespace fast_loop

// Decodes symbols into out[pos, end) from `base` on (the earliest symbol
// a distance may reach) while the room lasts. With kTrack, `marker` is the
// latest symbol that may be a window marker, as for the careful loop.
template <class Sym, bool kTrack>
inline FastLoopEnd DecodeFast(InflateBits& bits_io, const LitLenTable& litlen,
                              const DistTable& dist, const Sym* base, Sym*& pos_io,
                              const Sym* end, Sym*& marker_io) {
  using fast_loop::WriteLiterals;
  constexpr uint32_t kLitLenMask = (1u << kLitLenPrimaryBits) - 1;
  constexpr uint32_t kDistMask = (1u << kDistPrimaryBits) - 1;
  if (bits_io.end - bits_io.next < 16 || end - pos_io < static_cast<ptrdiff_t>(kFastOutputRoom)) {
    return FastLoopEnd::kNearEnd;
  }
  InflateBits bits = bits_io;  // a local copy, kept in registers
  Sym* pos = pos_io;
  Sym* marker = marker_io;
  const uint8_t* const inputStop = bits.end - 16;
  const Sym* const outputStop = end - kFastOutputRoom;
  FastLoopEnd result = FastLoopEnd::kNearEnd;
  bits.RefillWord();
  uint32_t e = litlen.e[bits.buf & kLitLenMask];
  // After a code: false to stop close to the end; otherwise refilled, with
  // the next code's entry looked up.
  const auto refillForNext = [&] {
    if (bits.next > inputStop || pos > outputStop) return false;
    bits.RefillWord();
    e = litlen.e[bits.buf & kLitLenMask];
    return true;
  };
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
          if (!refillForNext()) break;
          continue;
        }
      }
      // Stop before this code: its bits are still buffered, and the careful
      // loop decodes it again. Otherwise a refill keeps them too.
      if (bits.next > inputStop || pos > outputStop) break;
      bits.RefillWord();
    }
    // A longer code: a literal, or a length, or the end of the block.
    e = ResolveEntry(litlen.e, kLitLenPrimaryBits, bits.buf, e);
    if (IsLiteralEntry(e)) {
      WriteLiterals(pos, bits, e);
      if (!refillForNext()) break;
      continue;
    }
    if (EntryKind(e) != kInflateLength) {
      if (EntryKind(e) == kInflateEnd) {
        bits.Drop(EntryBits(e));
        result = FastLoopEnd::kBlockEnd;
      } else {
        result = FastLoopEnd::kInvalid;
      }
      break;
    }
    // A length, its extra bits, a distance and its extra bits: at most 48.
    const uint32_t len = EntryValue(e) + EntryExtraValue(e, bits.buf);
    bits.Drop(EntryBits(e));
    const uint32_t de =
        ResolveEntry(dist.e, kDistPrimaryBits, bits.buf, dist.e[bits.buf & kDistMask]);
    if (EntryKind(de) != kInflateDistance) {
      result = FastLoopEnd::kInvalid;
      break;
    }
    const uint32_t d = EntryValue(de) + EntryExtraValue(de, bits.buf);
    bits.Drop(EntryBits(de));
    if (d > static_cast<size_t>(pos - base)) {
      result = FastLoopEnd::kInvalid;
      break;
    }
    if (!kTrack || pos - d > marker) {
      fast_loop::CopyMatch<Sym, false>(pos, d, len);
    } else if (fast_loop::CopyMatch<Sym, true>(pos, d, len)) {
      marker = pos + len - 1;
    }
    pos += len;
    if (!refillForNext()) break;
  }
  bits_io = bits;
  pos_io = pos;
  marker_io = marker;
  return result;
}

}  // namespace r1k
