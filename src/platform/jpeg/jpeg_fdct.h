// Forward DCT of an 8 x 8 block and quantisation of its coefficients.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace r1k::jpeg_enc {

// The integer Loeffler-Ligtenberg-Moschytz transform with 13-bit constants.
// Reads 8 rows of 8 samples (stride bytes apart), subtracts the level shift
// of 128 and writes the coefficients in natural order, each 8 times the
// coefficient T.81 defines.
void ForwardDct(const uint8_t* samples, ptrdiff_t stride, int32_t out[64]);

// Divisors of one quantisation table: the DCT's scale of 8 times each entry,
// with reciprocals so that the division becomes a multiplication. Natural
// order, like the transform's output.
struct Quantiser {
  std::array<uint32_t, 64> half{};   // d / 2
  std::array<uint32_t, 64> recip{};  // ceil(2^32 / d); d >= 8 keeps it in 32 bits
};

// table in zig-zag order.
Quantiser MakeQuantiser(const std::array<uint8_t, 64>& table);

// Divides each coefficient by its divisor d, rounding to nearest with halves
// away from zero, and writes the result in zig-zag order. Returns a mask with
// bit k set when AC coefficient k (1..63, zig-zag) is not zero.
uint64_t Quantise(const int32_t dct[64], const Quantiser& q, int16_t out[64]);

// The mask Quantise returns, of coefficients in zig-zag order.
uint64_t AcMaskOf(const int16_t zigzag[64]);

}  // namespace r1k::jpeg_enc
