// The blocks of progressive scans (ITU T.81 G.1.2): what one DC first or
// refinement scan, one AC first scan and one AC refinement scan decode of a
// block, with the end-of-band runs that span blocks. Shared by the decoder
// that gathers the whole image's coefficients and the one that decodes all
// scans together, band by band.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "jpeg_bit_reader.h"
#include "jpeg_decode_state.h"
#include "jpeg_huffman_decode.h"

namespace r1k::jpeg_dec {

// Coefficient values are kept modulo 2^16, as in libjpeg's 16-bit blocks.
inline int16_t Wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// Where a scan stands: its bits, its end-of-band run, its DC predictors.
struct ScanState {
  BitReader reader;
  uint32_t eobRun = 0;
  std::array<uint16_t, kMaxComponents> predictor{};
};

// G.1.2.1: the DC difference, scaled by the point transform.
inline bool DecodeDcFirst(ScanState& st, const HuffmanTable& dc, uint16_t& predictor, int al,
                          int16_t* block) {
  st.reader.RefillIfBelow(32);
  const int size = DecodeHuffman(st.reader, dc);
  if (size < 0) return false;
  if (size != 0) {
    const int32_t diff = ExtendSign(st.reader.Take(size), size);
    predictor = static_cast<uint16_t>(predictor + static_cast<uint16_t>(diff));
  }
  block[0] = Wrap16(int32_t{predictor} << al);
  return true;
}

// G.1.2.1: one more bit of the DC coefficient.
inline void DecodeDcRefine(ScanState& st, int al, int16_t* block) {
  st.reader.RefillIfBelow(1);
  if (st.reader.Take(1)) block[0] = Wrap16(block[0] | (1 << al));
}

// G.1.2.2: the coefficients Ss..Se of one block, or one block of an
// end-of-band run.
inline bool DecodeAcFirst(ScanState& st, const HuffmanTable& ac, int ss, int se, int al,
                          int16_t* block, uint64_t& nonZero) {
  if (st.eobRun > 0) {
    --st.eobRun;
    return true;
  }
  BitReader& r = st.reader;
  const int32_t scale = int32_t{1} << al;
  for (int k = ss; k <= se;) {
    r.RefillIfBelow(32);
    const HuffmanTable::AcEntry& fast = ac.acFast[r.Peek(kLookBits)];
    if (fast.length != 0) {
      k += fast.run;
      if (k > se) return false;
      r.Skip(fast.length);
      const int16_t v = Wrap16(fast.coef * scale);
      block[kNaturalOrder[k]] = v;
      nonZero |= uint64_t{v != 0} << k;
      ++k;
      continue;
    }
    const int symbol = DecodeHuffman(r, ac);
    if (symbol < 0) return false;
    const int run = symbol >> 4;
    const int size = symbol & 15;
    if (size != 0) {
      k += run;
      if (k > se) return false;
      const int16_t v = Wrap16(ExtendSign(r.Take(size), size) * scale);
      block[kNaturalOrder[k]] = v;
      nonZero |= uint64_t{v != 0} << k;
      ++k;
    } else if (run == 15) {
      k += 16;
      if (k > se + 1) return false;
    } else {
      st.eobRun = (1u << run) - 1;  // this block is the run's first
      if (run != 0) st.eobRun += r.Take(run);
      break;
    }
  }
  return true;
}

// A correction bit for a coefficient that is already non-zero: when set, its
// magnitude grows by 2^Al (unless that bit is already there).
inline void Correct(BitReader& r, int16_t& coef, int32_t p1) {
  r.RefillIfBelow(1);
  if (r.Take(1) && (coef & p1) == 0) coef = Wrap16(coef >= 0 ? coef + p1 : coef - p1);
}

// Reads a correction bit for each coefficient of `positions` (zig-zag
// positions of non-zero coefficients), lowest first, and applies them, as
// Correct one after another. kDeposit: up to 32 bits read at once, their
// order reversed and deposited (PDEP) on the positions, so that only the
// coefficients whose bit is set are visited.
template <bool kDeposit>
inline void CorrectAll(BitReader& r, int16_t* block, uint64_t positions, int32_t p1) {
#if defined(__x86_64__)
  if constexpr (kDeposit) {
    uint64_t count;
    asm("popcntq %1, %0" : "=r"(count) : "r"(positions));
    if (count == 0) return;
    if (count <= 32) {
      const int n = static_cast<int>(count);
      r.RefillIfBelow(n);
      // The first bit read is the highest; reversed, it is bit 0, for the
      // lowest position.
      uint32_t bits = __builtin_bswap32(r.Take(n) << (32 - n));
      bits = ((bits >> 4) & 0x0F0F0F0Fu) | ((bits & 0x0F0F0F0Fu) << 4);
      bits = ((bits >> 2) & 0x33333333u) | ((bits & 0x33333333u) << 2);
      bits = ((bits >> 1) & 0x55555555u) | ((bits & 0x55555555u) << 1);
      uint64_t set;
      asm("pdepq %2, %1, %0" : "=r"(set) : "r"(uint64_t{bits}), "r"(positions));
      for (; set != 0; set &= set - 1) {
        int16_t& coef = block[kNaturalOrder[std::countr_zero(set)]];
        if ((coef & p1) == 0) coef = Wrap16(coef >= 0 ? coef + p1 : coef - p1);
      }
      return;
    }
  }
#endif
  for (; positions != 0; positions &= positions - 1)
    Correct(r, block[kNaturalOrder[std::countr_zero(positions)]], p1);
}

// G.1.2.3: one more bit of the coefficients Ss..Se of one block.
inline bool DecodeAcRefine(ScanState& st, const HuffmanTable& ac, int ss, int se, int al,
                           int16_t* block, uint64_t& nonZero) {
  BitReader& r = st.reader;
  const int32_t p1 = int32_t{1} << al;
  int k = ss;
  if (st.eobRun == 0) {
    for (; k <= se; ++k) {
      r.RefillIfBelow(32);
      const int symbol = DecodeHuffman(r, ac);
      if (symbol < 0) return false;
      int run = symbol >> 4;
      const int size = symbol & 15;
      int32_t value = 0;
      if (size != 0) {
        if (size != 1) return false;
        value = r.Take(1) ? p1 : -p1;
      } else if (run != 15) {
        st.eobRun = 1u << run;
        if (run != 0) st.eobRun += r.Take(run);
        break;  // the rest of the block is refined as part of the run
      }
      // Pass over coefficients already non-zero (refining each) and `run`
      // zero ones; the next zero one receives the new value (or, for ZRL,
      // is the sixteenth zero).
      bool placed = false;
      for (; k <= se; ++k) {
        int16_t& coef = block[kNaturalOrder[k]];
        if (coef != 0) {
          Correct(r, coef, p1);
        } else if (run-- == 0) {
          placed = true;
          break;
        }
      }
      if (!placed) return false;
      if (value != 0) {
        block[kNaturalOrder[k]] = Wrap16(value);
        nonZero |= uint64_t{1} << k;
      }
    }
  }
  if (st.eobRun > 0) {
    // Only the non-zero coefficients k..se take a correction bit. (A
    // correction never makes a coefficient zero.)
    if (k <= se) {
      const uint64_t band = (se == 63 ? ~uint64_t{0} : (uint64_t{2} << se) - 1) >> k << k;
      for (uint64_t left = nonZero & band; left != 0; left &= left - 1)
        Correct(r, block[kNaturalOrder[std::countr_zero(left)]], p1);
    }
    --st.eobRun;
  }
  return true;
}

// Blocks of a one-component AC scan inside an end-of-band run: a first scan
// leaves them as they are, a refinement scan reads one correction bit for
// each of their non-zero coefficients in the band. kDeposit: see CorrectAll.
template <bool kDeposit = false>
inline void RefineRun(ScanState& st, int16_t* grid, const uint64_t* nonZero, size_t index, uint64_t count,
                      int ss, int se, int al) {
  const uint64_t band = (se == 63 ? ~uint64_t{0} : (uint64_t{2} << se) - 1) >> ss << ss;
  const int32_t p1 = int32_t{1} << al;
  for (uint64_t j = 0; j < count; ++j)
    CorrectAll<kDeposit>(st.reader, grid + (index + j) * 64, nonZero[index + j] & band, p1);
}

// Faster ways for the band decoder, which give the same coefficients and
// consume the same bits as the plain ones above (the tests hold them to
// that).

// DecodeDcFirst with short codes and their difference bits resolved in one
// lookup.
inline bool DecodeDcFirstFast(ScanState& st, const HuffmanTable& dc, uint16_t& predictor, int al,
                              int16_t* block) {
  BitReader& r = st.reader;
  r.RefillIfBelow(32);
  const HuffmanTable::AcEntry& fast = dc.dcFast[r.Peek(kLookBits)];
  if (fast.length != 0) {
    r.Skip(fast.length);
    predictor = static_cast<uint16_t>(predictor + static_cast<uint16_t>(fast.coef));
    block[0] = Wrap16(int32_t{predictor} << al);
    return true;
  }
  return DecodeDcFirst(st, dc, predictor, al, block);
}

// Zig-zag positions from..to as bits.
inline uint64_t PositionsBetween(int from, int to) {
  return (to == 63 ? ~uint64_t{0} : (uint64_t{2} << to) - 1) >> from << from;
}

// The set bit of `mask` with `n` set bits below it, as a one-bit word; 0
// when `mask` has n set bits or fewer. kDeposit: with the processor's bit
// deposit (BMI2 PDEP), in one step without branches, for processors that
// have it and where it is fast (the caller checks); else one set bit
// cleared after another, a loop whose count mispredicts.
template <bool kDeposit>
inline uint64_t SetBitOfRank(uint64_t mask, int n) {
#if defined(__x86_64__)
  if constexpr (kDeposit) {
    uint64_t bit;
    asm("pdepq %2, %1, %0" : "=r"(bit) : "r"(uint64_t{1} << n), "r"(mask));
    return bit;
  }
#endif
  for (; n > 0 && mask != 0; --n) mask &= mask - 1;
  return mask & (~mask + 1);
}

// DecodeAcRefine, finding the coefficient a code places from the block's
// non-zero bits: the zero coefficients passed over are skipped at once, and
// only the non-zero ones in between are visited, for their correction bits.
template <bool kDeposit>
inline bool DecodeAcRefineSkipping(ScanState& st, const HuffmanTable& ac, int ss, int se, int al,
                                   int16_t* block, uint64_t& nonZero) {
  BitReader& r = st.reader;
  const int32_t p1 = int32_t{1} << al;
  int k = ss;
  if (st.eobRun == 0) {
    while (k <= se) {
      r.RefillIfBelow(32);
      const int symbol = DecodeHuffman(r, ac);
      if (symbol < 0) return false;
      const int run = symbol >> 4;
      const int size = symbol & 15;
      int32_t value = 0;
      if (size != 0) {
        if (size != 1) return false;
        value = r.Take(1) ? p1 : -p1;
      } else if (run != 15) {
        st.eobRun = 1u << run;
        if (run != 0) st.eobRun += r.Take(run);
        break;  // the rest of the block is refined as part of the run
      }
      // The zero coefficient after `run` zero ones from k on receives the
      // value (for ZRL, is the sixteenth zero); the non-zero ones before it
      // take a correction bit each.
      const uint64_t from = PositionsBetween(k, se);
      const uint64_t place = SetBitOfRank<kDeposit>(~nonZero & from, run);
      if (place == 0) return false;
      const int target = std::countr_zero(place);
      CorrectAll<kDeposit>(r, block, nonZero & from & (place - 1), p1);
      if (value != 0) {
        block[kNaturalOrder[target]] = Wrap16(value);
        nonZero |= uint64_t{1} << target;
      }
      k = target + 1;
    }
  }
  if (st.eobRun > 0) {
    if (k <= se) CorrectAll<kDeposit>(r, block, nonZero & PositionsBetween(k, se), p1);
    --st.eobRun;
  }
  return true;
}

}  // namespace r1k::jpeg_dec
