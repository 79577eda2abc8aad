#include "jpeg_idct_sse2.h"

#if defined(R1K_JPEG_IDCT_SSE2)
#include <emmintrin.h>

#include <cstring>

namespace r1k::jpeg_dec {
namespace {

// The rotations of the Loeffler-Ligtenberg-Moschytz butterfly rewritten as
// sums of two products, so that one pmaddwd yields each: for example
// z1 + z3 * -c(1.847759065) with z1 = (z2 + z3) * c(0.541196100) is
// z2 * c(0.541196100) + z3 * (c(0.541196100) - c(1.847759065)). In exact
// integer arithmetic these are the same numbers as the scalar form.
constexpr int16_t kC541 = 4433;
constexpr int16_t kEven2 = 4433 - 15137;   // x6 into tmp2
constexpr int16_t kEven3 = 4433 + 6270;    // x2 into tmp3
constexpr int16_t kZ3 = 9633 - 16069;      // (x7 + x3) into z3 + z5
constexpr int16_t kC1175 = 9633;
constexpr int16_t kZ4 = 9633 - 3196;       // (x5 + x1) into z4 + z5
constexpr int16_t kTmp0X7 = 2446 - 7373;
constexpr int16_t kC899 = -7373;
constexpr int16_t kTmp3X1 = 12299 - 7373;
constexpr int16_t kTmp1X5 = 16819 - 20995;
constexpr int16_t kC2562 = -20995;
constexpr int16_t kTmp2X3 = 25172 - 20995;

inline __m128i Pair(int16_t a, int16_t b) { return _mm_set_epi16(b, a, b, a, b, a, b, a); }

// a * ca + b * cb per lane, as 32-bit lanes 0..3 (lo) and 4..7 (hi).
struct Wide {
  __m128i lo, hi;
};
inline Wide Madd(__m128i a, __m128i b, __m128i coefs) {
  return {_mm_madd_epi16(_mm_unpacklo_epi16(a, b), coefs), _mm_madd_epi16(_mm_unpackhi_epi16(a, b), coefs)};
}
inline Wide Add(Wide a, Wide b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
inline Wide Sub(Wide a, Wide b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }

// One-dimensional transform of eight lanes: x[k] holds input k of every
// lane; y[n] gets output n, descaled by `shift`, in 32-bit lanes.
template <int shift>
inline void Transform(const __m128i x[8], Wide y[8]) {
  const __m128i round = _mm_set1_epi32(1 << (shift - 1));
  const Wide t2 = Madd(x[2], x[6], Pair(kC541, kEven2));
  const Wide t3 = Madd(x[2], x[6], Pair(kEven3, kC541));
  Wide t0 = Madd(x[0], x[4], Pair(8192, 8192));
  Wide t1 = Madd(x[0], x[4], Pair(8192, -8192));
  t0 = {_mm_add_epi32(t0.lo, round), _mm_add_epi32(t0.hi, round)};
  t1 = {_mm_add_epi32(t1.lo, round), _mm_add_epi32(t1.hi, round)};
  const Wide tmp10 = Add(t0, t3), tmp13 = Sub(t0, t3);
  const Wide tmp11 = Add(t1, t2), tmp12 = Sub(t1, t2);

  const __m128i s73 = _mm_add_epi16(x[7], x[3]);
  const __m128i s51 = _mm_add_epi16(x[5], x[1]);
  const Wide z3 = Madd(s73, s51, Pair(kZ3, kC1175));
  const Wide z4 = Madd(s73, s51, Pair(kC1175, kZ4));
  const Wide o0 = Add(Madd(x[7], x[1], Pair(kTmp0X7, kC899)), z3);
  const Wide o3 = Add(Madd(x[7], x[1], Pair(kC899, kTmp3X1)), z4);
  const Wide o1 = Add(Madd(x[5], x[3], Pair(kTmp1X5, kC2562)), z4);
  const Wide o2 = Add(Madd(x[5], x[3], Pair(kC2562, kTmp2X3)), z3);

  auto out = [](Wide v) { return Wide{_mm_srai_epi32(v.lo, shift), _mm_srai_epi32(v.hi, shift)}; };
  y[0] = out(Add(tmp10, o3));
  y[7] = out(Sub(tmp10, o3));
  y[1] = out(Add(tmp11, o2));
  y[6] = out(Sub(tmp11, o2));
  y[2] = out(Add(tmp12, o1));
  y[5] = out(Sub(tmp12, o1));
  y[3] = out(Add(tmp13, o0));
  y[4] = out(Sub(tmp13, o0));
}

inline void Transpose(const __m128i r[8], __m128i t[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  t[0] = _mm_unpacklo_epi64(b0, b4);
  t[1] = _mm_unpackhi_epi64(b0, b4);
  t[2] = _mm_unpacklo_epi64(b1, b5);
  t[3] = _mm_unpackhi_epi64(b1, b5);
  t[4] = _mm_unpacklo_epi64(b2, b6);
  t[5] = _mm_unpackhi_epi64(b2, b6);
  t[6] = _mm_unpacklo_epi64(b3, b7);
  t[7] = _mm_unpackhi_epi64(b3, b7);
}

// Packs to 16 bits with saturation and tells whether any lane lies beyond
// +-8191 (a saturated lane does too).
inline bool PackWithin(const Wide v[8], __m128i packed[8]) {
  const __m128i high = _mm_set1_epi16(8191), low = _mm_set1_epi16(-8191);
  __m128i beyond = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i) {
    packed[i] = _mm_packs_epi32(v[i].lo, v[i].hi);
    beyond = _mm_or_si128(beyond, _mm_or_si128(_mm_cmpgt_epi16(packed[i], high), _mm_cmplt_epi16(packed[i], low)));
  }
  return _mm_movemask_epi8(beyond) == 0;
}

// libjpeg's range limit on the low 10 bits, plus the level shift.
inline __m128i RangeLimit(__m128i v) {
  v = _mm_and_si128(v, _mm_set1_epi32(1023));
  v = _mm_sub_epi32(_mm_xor_si128(v, _mm_set1_epi32(512)), _mm_set1_epi32(512 - 128));
  return v;  // -384..639; the final packing clamps to 0..255
}

}  // namespace

bool InverseDctSse2(const int16_t coef[64], const IdctTable& table, uint8_t* out, ptrdiff_t stride) {
  __m128i c[8];
  for (int r = 0; r < 8; ++r) c[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * r));
  __m128i ac = _mm_and_si128(c[0], _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
  for (int r = 1; r < 8; ++r) ac = _mm_or_si128(ac, c[r]);
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(ac, _mm_setzero_si128())) == 0xFFFF) {
    // Only the DC term: both passes give one value, libjpeg's DC shortcut.
    const uint8_t v = FlatValue(coef[0], table);
    for (int r = 0; r < 8; ++r) std::memset(out + r * stride, v, 8);
    return true;
  }
  // Dequantise: exact 32-bit products from the 16-bit halves.
  Wide deq[8];
  for (int r = 0; r < 8; ++r) {
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.mul16 + 8 * r));
    const __m128i lo = _mm_mullo_epi16(c[r], m), hi = _mm_mulhi_epi16(c[r], m);
    deq[r] = {_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi)};
  }
  __m128i x[8];
  if (!PackWithin(deq, x)) return false;
  Wide cols[8];  // cols[row]: lanes are columns
  Transform<11>(x, cols);
  __m128i ws[8];
  if (!PackWithin(cols, ws)) return false;
  __m128i t[8];
  Transpose(ws, t);  // t[k]: input k of each row, lanes are rows
  Wide rows[8];      // rows[column]: lanes are rows
  Transform<18>(t, rows);
  __m128i samples[8];
  for (int c = 0; c < 8; ++c) samples[c] = _mm_packs_epi32(RangeLimit(rows[c].lo), RangeLimit(rows[c].hi));
  Transpose(samples, t);  // t[row]: lanes are columns
  for (int r = 0; r < 8; ++r)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * stride), _mm_packus_epi16(t[r], t[r]));
  return true;
}

}  // namespace r1k::jpeg_dec
#endif
