#include "jpeg_fdct.h"

#include <bit>
#include <cstring>

#include "jpeg_tables.h"

namespace r1k::jpeg_enc {
namespace {

// The rotation constants of the transform, as round(c * 2^13).
constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
constexpr int32_t k0_298631336 = 2446;
constexpr int32_t k0_390180644 = 3196;
constexpr int32_t k0_541196100 = 4433;
constexpr int32_t k0_765366865 = 6270;
constexpr int32_t k0_899976223 = 7373;
constexpr int32_t k1_175875602 = 9633;
constexpr int32_t k1_501321110 = 12299;
constexpr int32_t k1_847759065 = 15137;
constexpr int32_t k1_961570560 = 16069;
constexpr int32_t k2_053119869 = 16819;
constexpr int32_t k2_562915447 = 20995;
constexpr int32_t k3_072711026 = 25172;

// Divides by 2^n, rounding to nearest (halves up).
constexpr int32_t Descale(int32_t x, int n) { return (x + (int32_t{1} << (n - 1))) >> n; }

// One 1-D transform of 8 values v[0], v[step], ... in place. The first pass
// (over rows) keeps kPass1Bits of extra precision and subtracts the level
// shift from the DC term; the second (over columns) removes that precision.
template <bool kFirstPass>
inline void Transform8(int32_t* v, ptrdiff_t step) {
  const int32_t tmp0 = v[0] + v[7 * step];
  const int32_t tmp7 = v[0] - v[7 * step];
  const int32_t tmp1 = v[step] + v[6 * step];
  const int32_t tmp6 = v[step] - v[6 * step];
  const int32_t tmp2 = v[2 * step] + v[5 * step];
  const int32_t tmp5 = v[2 * step] - v[5 * step];
  const int32_t tmp3 = v[3 * step] + v[4 * step];
  const int32_t tmp4 = v[3 * step] - v[4 * step];

  // Even part.
  const int32_t tmp10 = tmp0 + tmp3;
  const int32_t tmp13 = tmp0 - tmp3;
  const int32_t tmp11 = tmp1 + tmp2;
  const int32_t tmp12 = tmp1 - tmp2;
  constexpr int kShift = kFirstPass ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;
  if constexpr (kFirstPass) {
    // The eight samples of a row each carry -128.
    v[0] = (tmp10 + tmp11 - 8 * 128) * (1 << kPass1Bits);
    v[4 * step] = (tmp10 - tmp11) * (1 << kPass1Bits);
  } else {
    v[0] = Descale(tmp10 + tmp11, kPass1Bits);
    v[4 * step] = Descale(tmp10 - tmp11, kPass1Bits);
  }
  const int32_t z1 = (tmp12 + tmp13) * k0_541196100;
  v[2 * step] = Descale(z1 + tmp13 * k0_765366865, kShift);
  v[6 * step] = Descale(z1 - tmp12 * k1_847759065, kShift);

  // Odd part.
  const int32_t z5 = (tmp4 + tmp6 + tmp5 + tmp7) * k1_175875602;
  const int32_t o1 = -(tmp4 + tmp7) * k0_899976223;
  const int32_t o2 = -(tmp5 + tmp6) * k2_562915447;
  const int32_t o3 = -(tmp4 + tmp6) * k1_961570560 + z5;
  const int32_t o4 = -(tmp5 + tmp7) * k0_390180644 + z5;
  v[7 * step] = Descale(tmp4 * k0_298631336 + o1 + o3, kShift);
  v[5 * step] = Descale(tmp5 * k2_053119869 + o2 + o4, kShift);
  v[3 * step] = Descale(tmp6 * k3_072711026 + o2 + o3, kShift);
  v[step] = Descale(tmp7 * k1_501321110 + o1 + o4, kShift);
}

}  // namespace

// Bit k set when zigzag[k] (k >= 1) is not zero. Gathers one flag byte per
// coefficient, then packs eight flags at a time: multiplying flag bytes f0..f7
// (f0 lowest) by 0x0102040810204080 places fi at bit 56 + i, with no carries.
uint64_t AcMaskOf(const int16_t zigzag[64]) {
  uint8_t flags[64];
  for (int k = 0; k < 64; ++k) flags[k] = zigzag[k] != 0;
  uint64_t mask = 0;
  for (int group = 0; group < 8; ++group) {
    uint64_t eight = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&eight, flags + 8 * group, 8);
    } else {
      for (int i = 0; i < 8; ++i) eight |= uint64_t{flags[8 * group + i]} << (8 * i);
    }
    mask |= ((eight * 0x0102040810204080u) >> 56) << (8 * group);
  }
  return mask & ~uint64_t{1};
}

void ForwardDct(const uint8_t* samples, ptrdiff_t stride, int32_t out[64]) {
  for (int y = 0; y < 8; ++y) {
    const uint8_t* row = samples + y * stride;
    int32_t* v = out + 8 * y;
    for (int x = 0; x < 8; ++x) v[x] = row[x];
    Transform8<true>(v, 1);
  }
  for (int x = 0; x < 8; ++x) Transform8<false>(out + x, 8);
}

Quantiser MakeQuantiser(const std::array<uint8_t, 64>& table) {
  Quantiser q;
  for (int k = 0; k < 64; ++k) {
    const uint32_t d = 8u * table[k];
    q.half[kZigZag[k]] = d / 2;
    q.recip[kZigZag[k]] = static_cast<uint32_t>(((uint64_t{1} << 32) + d - 1) / d);
  }
  return q;
}

uint64_t Quantise(const int32_t dct[64], const Quantiser& q, int16_t out[64]) {
  // |coefficient| + d / 2 stays below 2^16 and d below 2^11, where
  // (n * ceil(2^32 / d)) >> 32 equals n / d exactly. Without branches, so
  // that the loop runs on vector lanes.
  int16_t natural[64];
  for (int i = 0; i < 64; ++i) {
    const int32_t a = dct[i];
    const uint32_t sign = static_cast<uint32_t>(a >> 31);  // 0 or all ones
    const uint32_t magnitude = ((static_cast<uint32_t>(a) ^ sign) - sign) + q.half[i];
    const uint32_t quotient =
        static_cast<uint32_t>((uint64_t{magnitude} * q.recip[i]) >> 32);
    natural[i] = static_cast<int16_t>((quotient ^ sign) - sign);
  }
  for (int k = 0; k < 64; ++k) out[k] = natural[kZigZag[k]];
  return AcMaskOf(out);
}

}  // namespace r1k::jpeg_enc
