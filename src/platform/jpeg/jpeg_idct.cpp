#include "jpeg_idct.h"

#include "jpeg_idct_avx2.h"
#include "jpeg_idct_sse2.h"

#include <cstdlib>
#include <cstring>

#include "platform/system/cpu_features.h"

namespace r1k::jpeg_dec {
namespace {

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;

// cos-derived constants scaled by 2^13 and rounded.
constexpr int32_t kFix0_298631336 = 2446;
constexpr int32_t kFix0_390180644 = 3196;
constexpr int32_t kFix0_541196100 = 4433;
constexpr int32_t kFix0_765366865 = 6270;
constexpr int32_t kFix0_899976223 = 7373;
constexpr int32_t kFix1_175875602 = 9633;
constexpr int32_t kFix1_501321110 = 12299;
constexpr int32_t kFix1_847759065 = 15137;
constexpr int32_t kFix1_961570560 = 16069;
constexpr int32_t kFix2_053119869 = 16819;
constexpr int32_t kFix2_562915447 = 20995;
constexpr int32_t kFix3_072711026 = 25172;

// The eight outputs of the one-dimensional transform before descaling,
// from inputs x[0..7] taken `step` apart. T is the arithmetic width: the
// 64-bit form is the definition; the 32-bit form is used only when every
// input is small enough that no intermediate can leave 32 bits.
template <class T>
struct Butterfly {
  T out[8];
  template <class In>
  Butterfly(const In* x, ptrdiff_t step) {
    // Even part: the rotation by sqrt(2) * c6 of inputs 2 and 6.
    T z2 = x[2 * step];
    T z3 = x[6 * step];
    const T z1e = (z2 + z3) * kFix0_541196100;
    const T tmp2e = z1e - z3 * kFix1_847759065;
    const T tmp3e = z1e + z2 * kFix0_765366865;
    z2 = x[0];
    z3 = x[4 * step];
    const T tmp0e = (z2 + z3) * (T{1} << kConstBits);
    const T tmp1e = (z2 - z3) * (T{1} << kConstBits);
    const T tmp10 = tmp0e + tmp3e;
    const T tmp13 = tmp0e - tmp3e;
    const T tmp11 = tmp1e + tmp2e;
    const T tmp12 = tmp1e - tmp2e;

    // Odd part.
    T tmp0 = x[7 * step];
    T tmp1 = x[5 * step];
    T tmp2 = x[3 * step];
    T tmp3 = x[1 * step];
    T z1 = tmp0 + tmp3;
    T zb = tmp1 + tmp2;
    T zc = tmp0 + tmp2;
    T z4 = tmp1 + tmp3;
    const T z5 = (zc + z4) * kFix1_175875602;
    tmp0 *= kFix0_298631336;
    tmp1 *= kFix2_053119869;
    tmp2 *= kFix3_072711026;
    tmp3 *= kFix1_501321110;
    z1 *= -kFix0_899976223;
    zb *= -kFix2_562915447;
    zc *= -kFix1_961570560;
    z4 *= -kFix0_390180644;
    zc += z5;
    z4 += z5;
    tmp0 += z1 + zc;
    tmp1 += zb + z4;
    tmp2 += zb + zc;
    tmp3 += z1 + z4;

    out[0] = tmp10 + tmp3;
    out[7] = tmp10 - tmp3;
    out[1] = tmp11 + tmp2;
    out[6] = tmp11 - tmp2;
    out[2] = tmp12 + tmp1;
    out[5] = tmp12 - tmp1;
    out[3] = tmp13 + tmp0;
    out[4] = tmp13 - tmp0;
  }
};

// Rounding right shift (libjpeg's DESCALE): arithmetic shift after adding
// half the divisor.
template <class T>
constexpr T Descale(T x, int n) {
  return (x + (T{1} << (n - 1))) >> n;
}

// libjpeg's range limit: the low 10 bits of the descaled value index a
// table that maps -128..127 to 0..255, 128..511 to 255 and -512..-129 to
// 0. Reading the 10 bits as a signed number and clamping is the same map.
inline uint8_t RangeLimit(uint32_t lowBits) {
  int32_t v = static_cast<int32_t>(lowBits & 1023);
  if (v >= 512) v -= 1024;
  v += 128;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Inputs with magnitude up to this bound keep every intermediate of one
// pass inside 32 bits (the largest gain of an intermediate is below 2^18).
constexpr int32_t kNarrowBound = 8191;

template <class T>
void ColumnPass(const int32_t* deq, int32_t* ws) {
  for (int col = 0; col < 8; ++col) {
    const int32_t* in = deq + col;
    int32_t* w = ws + col;
    if ((in[8] | in[16] | in[24] | in[32] | in[40] | in[48] | in[56]) == 0) {
      // Only the DC term: the column is flat. The value is computed in 64
      // bits and kept modulo 2^32, like libjpeg's int workspace.
      const int32_t dc = static_cast<int32_t>(static_cast<uint32_t>(in[0]) << kPass1Bits);
      for (int r = 0; r < 8; ++r) w[8 * r] = dc;
      continue;
    }
    const Butterfly<T> b(in, 8);
    for (int r = 0; r < 8; ++r)
      w[8 * r] = static_cast<int32_t>(Descale<T>(b.out[r], kConstBits - kPass1Bits));
  }
}

template <class T>
void RowPass(const int32_t* ws, uint8_t* out, ptrdiff_t stride) {
  constexpr int shift = kConstBits + kPass1Bits + 3;
  for (int row = 0; row < 8; ++row, ws += 8, out += stride) {
    if ((ws[1] | ws[2] | ws[3] | ws[4] | ws[5] | ws[6] | ws[7]) == 0) {
      const uint8_t v = RangeLimit(static_cast<uint32_t>(Descale<int64_t>(ws[0], kPass1Bits + 3)));
      for (int c = 0; c < 8; ++c) out[c] = v;
      continue;
    }
    const Butterfly<T> b(ws, 1);
    for (int c = 0; c < 8; ++c)
      out[c] = RangeLimit(static_cast<uint32_t>(static_cast<uint64_t>(Descale<T>(b.out[c], shift))));
  }
}


bool OnlyDc(const int16_t coef[64]) {
  uint64_t any = static_cast<uint16_t>(coef[1] | coef[2] | coef[3]);
  for (int i = 1; i < 16; ++i) {
    uint64_t word;
    std::memcpy(&word, coef + 4 * i, sizeof(word));
    any |= word;
  }
  return any == 0;
}

// The one-dimensional transform on eight independent lanes at once, in
// 32-bit arithmetic: x[k][lane] are the inputs, y[n][lane] the outputs
// descaled by `shift`. Written lane by lane so that compilers turn it into
// vector code; every lane computes exactly what Butterfly<int32_t> does.
inline void LaneTransform(const int32_t x[8][8], int32_t y[8][8], int shift) {
  const int32_t round = int32_t{1} << (shift - 1);
  for (int i = 0; i < 8; ++i) {
    const int32_t z1e = (x[2][i] + x[6][i]) * kFix0_541196100;
    const int32_t tmp2e = z1e - x[6][i] * kFix1_847759065;
    const int32_t tmp3e = z1e + x[2][i] * kFix0_765366865;
    const int32_t tmp0e = (x[0][i] + x[4][i]) * (1 << kConstBits);
    const int32_t tmp1e = (x[0][i] - x[4][i]) * (1 << kConstBits);
    const int32_t tmp10 = tmp0e + tmp3e + round;
    const int32_t tmp13 = tmp0e - tmp3e + round;
    const int32_t tmp11 = tmp1e + tmp2e + round;
    const int32_t tmp12 = tmp1e - tmp2e + round;

    const int32_t z1 = (x[7][i] + x[1][i]) * -kFix0_899976223;
    const int32_t z2 = (x[5][i] + x[3][i]) * -kFix2_562915447;
    const int32_t z5 = (x[7][i] + x[3][i] + x[5][i] + x[1][i]) * kFix1_175875602;
    const int32_t z3 = (x[7][i] + x[3][i]) * -kFix1_961570560 + z5;
    const int32_t z4 = (x[5][i] + x[1][i]) * -kFix0_390180644 + z5;
    const int32_t tmp0 = x[7][i] * kFix0_298631336 + z1 + z3;
    const int32_t tmp1 = x[5][i] * kFix2_053119869 + z2 + z4;
    const int32_t tmp2 = x[3][i] * kFix3_072711026 + z2 + z3;
    const int32_t tmp3 = x[1][i] * kFix1_501321110 + z1 + z4;

    y[0][i] = (tmp10 + tmp3) >> shift;
    y[7][i] = (tmp10 - tmp3) >> shift;
    y[1][i] = (tmp11 + tmp2) >> shift;
    y[6][i] = (tmp11 - tmp2) >> shift;
    y[2][i] = (tmp12 + tmp1) >> shift;
    y[5][i] = (tmp12 - tmp1) >> shift;
    y[3][i] = (tmp13 + tmp0) >> shift;
    y[4][i] = (tmp13 - tmp0) >> shift;
  }
}

// Both passes in 32-bit lanes. The inputs are within kNarrowBound; when the
// column pass leaves values beyond it, the row pass must be done in 64 bits
// and false is returned with the column results in ws.
bool NarrowBlock(const int32_t deq[64], int32_t ws[64], uint8_t* out, ptrdiff_t stride) {
  int32_t x[8][8];
  std::memcpy(x, deq, sizeof(x));
  int32_t cols[8][8];  // cols[row][column]
  LaneTransform(x, cols, kConstBits - kPass1Bits);
  int32_t bound = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      ws[8 * r + c] = cols[r][c];
      bound |= cols[r][c] < 0 ? -cols[r][c] : cols[r][c];
    }
  if (bound > kNarrowBound) return false;
  // Rows as lanes: the inputs of row r are its eight column results.
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k) x[k][r] = cols[r][k];
  int32_t rows[8][8];  // rows[column][row]
  LaneTransform(x, rows, kConstBits + kPass1Bits + 3);
  uint8_t samples[8][8];  // samples[column][row]
  for (int c = 0; c < 8; ++c)
    for (int r = 0; r < 8; ++r) {
      int32_t v = ((rows[c][r] & 1023) ^ 512) - 512 + 128;  // the range limit, as RangeLimit
      samples[c][r] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) out[r * stride + c] = samples[c][r];
  return true;
}

}  // namespace

IdctTable MakeIdctTable(const uint16_t quantNatural[64]) {
  IdctTable table{};
  for (int i = 0; i < 64; ++i) {
    table.mul16[i] = static_cast<int16_t>(quantNatural[i]);
    table.mul[i] = table.mul16[i];
  }
  return table;
}

void InverseDctReference(const int16_t coef[64], const IdctTable& table, uint8_t* out,
                         ptrdiff_t stride) {
  int32_t deq[64];
  for (int i = 0; i < 64; ++i) deq[i] = coef[i] * table.mul[i];  // |product| <= 2^30
  int32_t ws[64];
  ColumnPass<int64_t>(deq, ws);
  RowPass<int64_t>(ws, out, stride);
}

namespace {

bool FlatBlock(const int16_t coef[64], const IdctTable& table, uint8_t* out, ptrdiff_t stride) {
  if (!OnlyDc(coef)) return false;
  const uint8_t v = FlatValue(coef[0], table);
  for (int r = 0; r < 8; ++r) std::memset(out + r * stride, v, 8);
  return true;
}

}  // namespace

// Both passes reduce to the DC term: every column result is the DC value
// times 4 (kept modulo 2^32), and every row descales it alike.
uint8_t FlatValue(int16_t dc, const IdctTable& table) {
  const int32_t deq = dc * table.mul[0];
  const int32_t ws0 = static_cast<int32_t>(static_cast<uint32_t>(deq) << kPass1Bits);
  return RangeLimit(static_cast<uint32_t>(Descale<int64_t>(ws0, kPass1Bits + 3)));
}

void InverseDctPortable(const int16_t coef[64], const IdctTable& table, uint8_t* out,
                        ptrdiff_t stride) {
  if (FlatBlock(coef, table, out, stride)) return;
  int32_t deq[64];
  int32_t bound = 0;
  for (int i = 0; i < 64; ++i) {
    deq[i] = coef[i] * table.mul[i];
    bound |= deq[i] < 0 ? -deq[i] : deq[i];  // |product| <= 2^30, no overflow
  }
  int32_t ws[64];
  if (bound > kNarrowBound) {
    ColumnPass<int64_t>(deq, ws);
    RowPass<int64_t>(ws, out, stride);
    return;
  }
  if (!NarrowBlock(deq, ws, out, stride)) RowPass<int64_t>(ws, out, stride);
}

void InverseDct(const int16_t coef[64], const IdctTable& table, uint8_t* out, ptrdiff_t stride) {
#if defined(R1K_JPEG_IDCT_SSE2)
  if (InverseDctSse2(coef, table, out, stride)) return;
  InverseDctReference(coef, table, out, stride);
#else
  InverseDctPortable(coef, table, out, stride);
#endif
}

void InverseDctPair(const int16_t a[64], const int16_t b[64], const IdctTable& table, uint8_t* outA,
                    uint8_t* outB, ptrdiff_t stride) {
#if defined(R1K_JPEG_IDCT_AVX2)
  static const bool avx2 = CpuHasAvx2();
  if (avx2 && InverseDctPairAvx2(a, b, table, outA, outB, stride)) return;
#endif
  InverseDct(a, table, outA, stride);
  InverseDct(b, table, outB, stride);
}

}  // namespace r1k::jpeg_dec
