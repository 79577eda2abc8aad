/*
 * Runs one integer inverse DCT on two blocks at once, block a in the low 128-bit half of every
 * register and block b in the high half, with no step mixing the halves. Coefficients are loaded,
 * dequantised and narrowed to 16 bits, transformed down the columns, narrowed again, transposed,
 * transformed along the rows, range limited, transposed back and stored. Both narrowing steps
 * check the bounds that the 16-bit arithmetic after them relies on. The two blocks succeed or fail
 * together, and the first store comes after the last check, so a false return leaves both outputs
 * untouched.
 */
#include "jpeg_idct_avx2.h"

#if defined(R1K_JPEG_IDCT_AVX2)
#include <immintrin.h>

namespace r1k::jpeg_dec {
namespace {

// Enables AVX2 for single functions, so the file itself needs no AVX2 compiler flag. Every helper
// that uses the intrinsics must carry it, or the compiler refuses to inline them.
#define R1K_AVX2 __attribute__((target("avx2")))

// The constants of jpeg_idct_sse2, there explained.
constexpr int16_t kC541 = 4433;
constexpr int16_t kEven2 = 4433 - 15137;
constexpr int16_t kEven3 = 4433 + 6270;
constexpr int16_t kZ3 = 9633 - 16069;
constexpr int16_t kC1175 = 9633;
constexpr int16_t kZ4 = 9633 - 3196;
constexpr int16_t kTmp0X7 = 2446 - 7373;
constexpr int16_t kC899 = -7373;
constexpr int16_t kTmp3X1 = 12299 - 7373;
constexpr int16_t kTmp1X5 = 16819 - 20995;
constexpr int16_t kC2562 = -20995;
constexpr int16_t kTmp2X3 = 25172 - 20995;

// The arguments of set_epi16 run from the highest lane down, so a lands in the even lanes and b in
// the odd ones, matching the interleaving in Madd.
R1K_AVX2 inline __m256i Pair(int16_t a, int16_t b) {
  return _mm256_set_epi16(b, a, b, a, b, a, b, a, b, a, b, a, b, a, b, a);
}

// Unpacking works within each half, so lo holds lanes 0..3 of both blocks and hi lanes 4..7;
// packing lo with hi restores the order.
struct Wide {
  __m256i lo, hi;
};
R1K_AVX2 inline Wide Madd(__m256i a, __m256i b, __m256i coefs) {
  return {_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), coefs),
          _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), coefs)};
}
R1K_AVX2 inline Wide Add(Wide a, Wide b) { return {_mm256_add_epi32(a.lo, b.lo), _mm256_add_epi32(a.hi, b.hi)}; }
R1K_AVX2 inline Wide Sub(Wide a, Wide b) { return {_mm256_sub_epi32(a.lo, b.lo), _mm256_sub_epi32(a.hi, b.hi)}; }

template <int shift>
R1K_AVX2 inline Wide Descaled(Wide v) {
  return {_mm256_srai_epi32(v.lo, shift), _mm256_srai_epi32(v.hi, shift)};
}

template <int shift>
R1K_AVX2 inline void Transform(const __m256i x[8], Wide y[8]) {
  // Rounding is added to t0 and t1 only: each output contains exactly one of them, with a plus
  // sign, and so is rounded once.
  const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
  const Wide t2 = Madd(x[2], x[6], Pair(kC541, kEven2));
  const Wide t3 = Madd(x[2], x[6], Pair(kEven3, kC541));
  // 8192 is 1.0 in 13-bit fixed point. With x[0] = 100 alone and shift 11, every output is (819200
  // + 1024) >> 11 = 400, four times the input: the two extra bits.
  Wide t0 = Madd(x[0], x[4], Pair(8192, 8192));
  Wide t1 = Madd(x[0], x[4], Pair(8192, -8192));
  t0 = {_mm256_add_epi32(t0.lo, round), _mm256_add_epi32(t0.hi, round)};
  t1 = {_mm256_add_epi32(t1.lo, round), _mm256_add_epi32(t1.hi, round)};
  const Wide tmp10 = Add(t0, t3), tmp13 = Sub(t0, t3);
  const Wide tmp11 = Add(t1, t2), tmp12 = Sub(t1, t2);

  // Inputs within +-8191 keep this sum within +-16382, so the 16-bit addition cannot wrap.
  const __m256i s73 = _mm256_add_epi16(x[7], x[3]);
  const __m256i s51 = _mm256_add_epi16(x[5], x[1]);
  const Wide z3 = Madd(s73, s51, Pair(kZ3, kC1175));
  const Wide z4 = Madd(s73, s51, Pair(kC1175, kZ4));
  const Wide o0 = Add(Madd(x[7], x[1], Pair(kTmp0X7, kC899)), z3);
  const Wide o3 = Add(Madd(x[7], x[1], Pair(kC899, kTmp3X1)), z4);
  const Wide o1 = Add(Madd(x[5], x[3], Pair(kTmp1X5, kC2562)), z4);
  const Wide o2 = Add(Madd(x[5], x[3], Pair(kC2562, kTmp2X3)), z3);

  y[0] = Descaled<shift>(Add(tmp10, o3));
  y[7] = Descaled<shift>(Sub(tmp10, o3));
  y[1] = Descaled<shift>(Add(tmp11, o2));
  y[6] = Descaled<shift>(Sub(tmp11, o2));
  y[2] = Descaled<shift>(Add(tmp12, o1));
  y[5] = Descaled<shift>(Sub(tmp12, o1));
  y[3] = Descaled<shift>(Add(tmp13, o0));
  y[4] = Descaled<shift>(Sub(tmp13, o0));
}

// 8x8 transpose of 16-bit values within each 128-bit half.
R1K_AVX2 inline void Transpose(const __m256i r[8], __m256i t[8]) {
  const __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
  const __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
  const __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
  const __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
  const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
  const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
  const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
  const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
  t[0] = _mm256_unpacklo_epi64(b0, b4);
  t[1] = _mm256_unpackhi_epi64(b0, b4);
  t[2] = _mm256_unpacklo_epi64(b1, b5);
  t[3] = _mm256_unpackhi_epi64(b1, b5);
  t[4] = _mm256_unpacklo_epi64(b2, b6);
  t[5] = _mm256_unpackhi_epi64(b2, b6);
  t[6] = _mm256_unpacklo_epi64(b3, b7);
  t[7] = _mm256_unpackhi_epi64(b3, b7);
}

// Packs to 16 bits with saturation; false when any lane of either block
// lies beyond +-8191.
R1K_AVX2 inline bool PackWithin(const Wide v[8], __m256i packed[8]) {
  const __m256i high = _mm256_set1_epi16(8191), low = _mm256_set1_epi16(-8191);
  __m256i beyond = _mm256_setzero_si256();
  for (int i = 0; i < 8; ++i) {
    // Saturation cannot hide a large value: 40000 becomes 32767, which still fails the comparison.
    packed[i] = _mm256_packs_epi32(v[i].lo, v[i].hi);
    beyond = _mm256_or_si256(beyond, _mm256_or_si256(_mm256_cmpgt_epi16(packed[i], high),
                                                     _mm256_cmpgt_epi16(low, packed[i])));
  }
  return _mm256_testz_si256(beyond, beyond) != 0;
}

// Sign-extends the low 10 bits and adds 128: -1 becomes 1023, then 511, then 127. Larger values
// wrap, so 600 gives -296, which the final packing turns into 0.
R1K_AVX2 inline __m256i RangeLimit(__m256i v) {
  v = _mm256_and_si256(v, _mm256_set1_epi32(1023));
  return _mm256_sub_epi32(_mm256_xor_si256(v, _mm256_set1_epi32(512)), _mm256_set1_epi32(512 - 128));
}

R1K_AVX2 inline __m256i LoadPair(const int16_t* a, const int16_t* b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
}

}  // namespace

R1K_AVX2 bool InverseDctPairAvx2(const int16_t a[64], const int16_t b[64], const IdctTable& table,
                                 uint8_t* outA, uint8_t* outB, ptrdiff_t stride) {
  __m256i c[8];
  for (int r = 0; r < 8; ++r) c[r] = LoadPair(a + 8 * r, b + 8 * r);
  // A flat block takes the shorter way of InverseDct.
  __m256i ac = _mm256_and_si256(c[0], _mm256_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1, 0));
  for (int r = 1; r < 8; ++r) ac = _mm256_or_si256(ac, c[r]);
  // One bit per byte: the low 16 bits belong to block a, the high 16 to block b. An all-zero block
  // counts as flat too.
  const uint32_t zero = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(ac, _mm256_setzero_si256())));
  if ((zero & 0xFFFFu) == 0xFFFFu || (zero >> 16) == 0xFFFFu) return false;
  Wide deq[8];
  for (int r = 0; r < 8; ++r) {
    const __m256i m = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.mul16 + 8 * r)));
    // Interleaving the low and high product halves gives exact signed 32-bit products.
    const __m256i lo = _mm256_mullo_epi16(c[r], m), hi = _mm256_mulhi_epi16(c[r], m);
    deq[r] = {_mm256_unpacklo_epi16(lo, hi), _mm256_unpackhi_epi16(lo, hi)};
  }
  __m256i x[8];
  if (!PackWithin(deq, x)) return false;
  Wide cols[8];
  Transform<11>(x, cols);
  __m256i ws[8];
  if (!PackWithin(cols, ws)) return false;
  __m256i t[8];
  Transpose(ws, t);
  Wide rows[8];
  // 18 removes the 13 constant bits, the 2 extra bits of the column pass and 3 more for the
  // division by 8.
  Transform<18>(t, rows);
  __m256i samples[8];
  // The values lie in -384..639, so this packing loses nothing; samples[k] is column k, hence the
  // second transpose.
  for (int k = 0; k < 8; ++k) samples[k] = _mm256_packs_epi32(RangeLimit(rows[k].lo), RangeLimit(rows[k].hi));
  Transpose(samples, t);
  for (int r = 0; r < 8; ++r) {
    // Clamps to 0..255. The row's eight bytes appear twice in each half, and only the low eight
    // are stored.
    const __m256i bytes = _mm256_packus_epi16(t[r], t[r]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(outA + r * stride), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(outB + r * stride), _mm256_extracti128_si256(bytes, 1));
  }
  return true;
}

}  // namespace r1k::jpeg_dec
#endif
