/*
 * Transforms and quantises one 8 x 8 block of samples with AVX2 integer instructions, keeping step
 * for step to the scalar code in jpeg_fdct.cpp so that either path gives the same coefficients.
 * ForwardDctAvx2 widens the samples to 32 bits and runs Transform8 twice with transposes around
 * the first pass. QuantiseAvx2 takes those coefficients, divides them by reciprocal
 * multiplication, reorders them with shuffle tables built at compile time and returns the mask of
 * nonzero AC terms. Callers check FdctAvx2Available first. No state changes between calls, since
 * the tables are constants.
 */
#include "jpeg_fdct_avx2.h"

#if defined(R1K_JPEG_FDCT_AVX2)
#include <immintrin.h>

#include <cstdint>
#include <utility>

#include "jpeg_tables.h"
#include "platform/system/cpu_features.h"

namespace r1k::jpeg_enc {
namespace {

// Enables AVX2 per function, so the file itself needs no AVX2 compiler switch. The helpers carry
// it too, because a compiler may refuse to inline the intrinsics into a function without the
// target.
#define R1K_AVX2 __attribute__((target("avx2")))

// These two, and the literal multipliers in Transform8, must stay equal to the constants in
// jpeg_fdct.cpp, or the two paths give different coefficients.
constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;

R1K_AVX2 inline __m256i Mul(__m256i a, int32_t k) { return _mm256_mullo_epi32(a, _mm256_set1_epi32(k)); }

// (x + 2^(n-1)) >> n, as Descale.
template <int n>
R1K_AVX2 inline __m256i Descale(__m256i x) {
  return _mm256_srai_epi32(_mm256_add_epi32(x, _mm256_set1_epi32(1 << (n - 1))), n);
}

// The zig-zag reorder as byte shuffles: output lane L (zig-zag positions
// 8L to 8L + 7) gathers from each natural row r the 16-bit values it holds,
// with a shuffle that zeroes every other byte, and ORs them together.
struct ZigZagShuffles {
  // _mm_load_si128 needs 16-byte alignment; each control is 16 bytes long, so aligning the array
  // aligns them all.
  alignas(16) int8_t control[8][8][16] = {};
  uint8_t rowsUsed[8] = {};  // bit r of rowsUsed[L]: lane L takes from row r
};

constexpr ZigZagShuffles MakeZigZagShuffles() {
  ZigZagShuffles t;
  for (int lane = 0; lane < 8; ++lane) {
    for (int row = 0; row < 8; ++row) {
      for (int j = 0; j < 8; ++j) {
        const int natural = kZigZag[8 * lane + j];
        const bool here = natural / 8 == row;
        // A 16-bit value takes two control bytes. Natural index 10 is row 1, column 2, so row 1's
        // control gets bytes 4 and 5 there, while the other rows get -128, whose top bit makes the
        // shuffle write zero.
        t.control[lane][row][2 * j] = static_cast<int8_t>(here ? 2 * (natural % 8) : -128);
        t.control[lane][row][2 * j + 1] = static_cast<int8_t>(here ? 2 * (natural % 8) + 1 : -128);
        if (here) t.rowsUsed[lane] = static_cast<uint8_t>(t.rowsUsed[lane] | 1u << row);
      }
    }
  }
  return t;
}

// Has to be constexpr: TakeFromRow tests rowsUsed in an if constexpr.
constexpr ZigZagShuffles kZigZagShuffles = MakeZigZagShuffles();

template <int lane, int row>
R1K_AVX2 inline __m128i TakeFromRow(__m128i sum, const __m128i* rows) {
  // Rows that give this lane nothing cost no instruction. Lane 0 holds natural indices 0, 1, 8,
  // 16, 9, 2, 3 and 10, so it shuffles rows 0 to 2 alone.
  if constexpr ((kZigZagShuffles.rowsUsed[lane] >> row & 1) != 0) {
    const __m128i control =
        _mm_load_si128(reinterpret_cast<const __m128i*>(kZigZagShuffles.control[lane][row]));
    // Each output position is filled from exactly one row and is zero in the other shuffles, so OR
    // merges them without loss.
    return _mm_or_si128(sum, _mm_shuffle_epi8(rows[row], control));
  } else {
    return sum;
  }
}

template <int lane, int... row>
R1K_AVX2 inline __m128i ZigZagLane(const __m128i* rows, std::integer_sequence<int, row...>) {
  __m128i sum = _mm_setzero_si128();
  ((sum = TakeFromRow<lane, row>(sum, rows)), ...);
  return sum;
}

template <int... lane>
R1K_AVX2 inline void ZigZagLanes(const __m128i* rows, __m128i* lanes,
                                 std::integer_sequence<int, lane...>) {
  ((lanes[lane] = ZigZagLane<lane>(rows, std::make_integer_sequence<int, 8>{})), ...);
}

// r[i] lane j becomes r[j] lane i.
R1K_AVX2 inline void Transpose(__m256i r[8]) {
  // The unpacks work inside each 128-bit half, so u0 holds column 0 of r[0..3] in its low half and
  // column 4 in its high half. The final permutes join low halves (0x20) for columns 0 to 3 and
  // high halves (0x31) for columns 4 to 7.
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
  const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
  const __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
  const __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
  const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
  const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
  const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
  const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Transform8 of jpeg_fdct.cpp on eight lanes at once: v[k] holds input k
// of each lane's 1-D transform and receives output k.
template <bool kFirstPass>
R1K_AVX2 inline void Transform8(__m256i v[8]) {
  const __m256i tmp0 = _mm256_add_epi32(v[0], v[7]);
  const __m256i tmp7 = _mm256_sub_epi32(v[0], v[7]);
  const __m256i tmp1 = _mm256_add_epi32(v[1], v[6]);
  const __m256i tmp6 = _mm256_sub_epi32(v[1], v[6]);
  const __m256i tmp2 = _mm256_add_epi32(v[2], v[5]);
  const __m256i tmp5 = _mm256_sub_epi32(v[2], v[5]);
  const __m256i tmp3 = _mm256_add_epi32(v[3], v[4]);
  const __m256i tmp4 = _mm256_sub_epi32(v[3], v[4]);

  const __m256i tmp10 = _mm256_add_epi32(tmp0, tmp3);
  const __m256i tmp13 = _mm256_sub_epi32(tmp0, tmp3);
  const __m256i tmp11 = _mm256_add_epi32(tmp1, tmp2);
  const __m256i tmp12 = _mm256_sub_epi32(tmp1, tmp2);
  // 11 in the first pass, which leaves results 4 times too large, and 15 in the second, which
  // takes that factor out again.
  constexpr int kShift = kFirstPass ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;
  if constexpr (kFirstPass) {
    // The level shift touches the DC term alone, as a constant offset cancels in the other
    // outputs. A row of 255s gives 2040 - 1024 = 1016, stored as 4064.
    const __m256i dc = _mm256_sub_epi32(_mm256_add_epi32(tmp10, tmp11), _mm256_set1_epi32(8 * 128));
    v[0] = _mm256_slli_epi32(dc, kPass1Bits);
    v[4] = _mm256_slli_epi32(_mm256_sub_epi32(tmp10, tmp11), kPass1Bits);
  } else {
    v[0] = Descale<kPass1Bits>(_mm256_add_epi32(tmp10, tmp11));
    v[4] = Descale<kPass1Bits>(_mm256_sub_epi32(tmp10, tmp11));
  }
  // Sharing z1 does the rotation for outputs 2 and 6 in three multiplications instead of four.
  const __m256i z1 = Mul(_mm256_add_epi32(tmp12, tmp13), 4433);
  v[2] = Descale<kShift>(_mm256_add_epi32(z1, Mul(tmp13, 6270)));
  v[6] = Descale<kShift>(_mm256_sub_epi32(z1, Mul(tmp12, 15137)));

  const __m256i zero = _mm256_setzero_si256();
  const __m256i z5 = Mul(_mm256_add_epi32(_mm256_add_epi32(tmp4, tmp6), _mm256_add_epi32(tmp5, tmp7)), 9633);
  const __m256i o1 = Mul(_mm256_sub_epi32(zero, _mm256_add_epi32(tmp4, tmp7)), 7373);
  const __m256i o2 = Mul(_mm256_sub_epi32(zero, _mm256_add_epi32(tmp5, tmp6)), 20995);
  const __m256i o3 = _mm256_add_epi32(Mul(_mm256_sub_epi32(zero, _mm256_add_epi32(tmp4, tmp6)), 16069), z5);
  const __m256i o4 = _mm256_add_epi32(Mul(_mm256_sub_epi32(zero, _mm256_add_epi32(tmp5, tmp7)), 3196), z5);
  v[7] = Descale<kShift>(_mm256_add_epi32(_mm256_add_epi32(Mul(tmp4, 2446), o1), o3));
  v[5] = Descale<kShift>(_mm256_add_epi32(_mm256_add_epi32(Mul(tmp5, 16819), o2), o4));
  v[3] = Descale<kShift>(_mm256_add_epi32(_mm256_add_epi32(Mul(tmp6, 25172), o2), o3));
  v[1] = Descale<kShift>(_mm256_add_epi32(_mm256_add_epi32(Mul(tmp7, 12299), o1), o4));
}

}  // namespace

bool FdctAvx2Available() { return CpuHasAvx2(); }

R1K_AVX2 void ForwardDctAvx2(const uint8_t* samples, ptrdiff_t stride, int32_t out[64]) {
  __m256i v[8];
  for (int y = 0; y < 8; ++y) {
    // Loads exactly 8 bytes per row, so nothing past the block's last column is read.
    v[y] = _mm256_cvtepu8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + y * stride)));
  }
  Transpose(v);  // v[x]: sample x of each row
  Transform8<true>(v);
  Transpose(v);  // v[y]: row y's outputs
  Transform8<false>(v);
  for (int k = 0; k < 8; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * k), v[k]);
}

R1K_AVX2 uint64_t QuantiseAvx2(const int32_t dct[64], const Quantiser& q, int16_t out[64]) {
  __m128i rows[8];  // the quotients, row by row in natural order
  const __m256i oddHalves = _mm256_set1_epi64x(static_cast<int64_t>(0xffffffff00000000ull));
  for (int i = 0; i < 64; i += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dct + i));
    const __m256i half = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.half.data() + i));
    const __m256i recip = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.recip.data() + i));
    const __m256i sign = _mm256_srai_epi32(a, 31);
    // Adding half to the absolute value, before the sign returns, rounds halves away from zero.
    // With d = 128, -192 becomes 192 + 64 = 256, then 2, then -2.
    const __m256i magnitude = _mm256_add_epi32(_mm256_abs_epi32(a), half);
    // The high 32 bits of each 64-bit product: the even lanes' products
    // shifted down, the odd lanes' in place.
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(magnitude, recip), 32);
    // _mm256_mul_epu32 multiplies just the low 32 bits of each 64-bit element, so the odd lanes
    // are shifted down first. Their quotients then land in the high halves, which oddHalves
    // selects in the blend.
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(magnitude, 32), _mm256_srli_epi64(recip, 32));
    const __m256i quotient = _mm256_blendv_epi8(even, odd, oddHalves);
    const __m256i signed32 = _mm256_sub_epi32(_mm256_xor_si256(quotient, sign), sign);
    // The pack also works per 128-bit half and leaves each group of four doubled; 0x08 brings
    // quadwords 0 and 2 together in the low half. Quotients stay below 2^16 / 8 = 8192, so the
    // signed saturation never alters one.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(signed32, signed32), 0x08);
    rows[i / 8] = _mm256_castsi256_si128(packed);
  }
  __m128i lanes[8];
  ZigZagLanes(rows, lanes, std::make_integer_sequence<int, 8>{});
  // Bit k of `zeros`: zig-zag coefficient k is zero.
  const __m128i zero = _mm_setzero_si128();
  uint64_t zeros = 0;
  for (int m = 0; m < 4; ++m) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * m), lanes[2 * m]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * m + 8), lanes[2 * m + 1]);
    // The comparison gives 0 or -1 per coefficient, and packing keeps that as one byte each, in
    // order, so movemask yields 16 flags. Coefficient 17 is flag 1 of round m = 1 and lands at bit
    // 17.
    const __m128i bytes = _mm_packs_epi16(_mm_cmpeq_epi16(lanes[2 * m], zero),
                                          _mm_cmpeq_epi16(lanes[2 * m + 1], zero));
    zeros |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(bytes))} << (16 * m);
  }
  // Inverting turns zero flags into nonzero flags; bit 0 is cleared because the mask covers AC
  // terms and must not depend on DC.
  return ~zeros & ~uint64_t{1};
}

}  // namespace r1k::jpeg_enc

#endif
