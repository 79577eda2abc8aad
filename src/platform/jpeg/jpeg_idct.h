// The inverse DCT of the IJG "accurate integer" method: the separable
// Loeffler-Ligtenberg-Moschytz factorisation with 13-bit constants, first
// down the columns (keeping PASS1_BITS = 2 extra bits) and then along the
// rows, with the level shift of +128 and the sample range limit folded into
// the final step. Results are bit-identical to libjpeg's JDCT_ISLOW.
#pragma once

#include <cstddef>
#include <cstdint>

namespace r1k::jpeg_dec {

// Dequantisation multipliers of one component, in natural order. libjpeg
// keeps them as 16-bit signed values, so an entry above 32767 acts as its
// two's complement; this keeps that behaviour.
struct IdctTable {
  int32_t mul[64];
  int16_t mul16[64];  // the same, as stored
};
IdctTable MakeIdctTable(const uint16_t quantNatural[64]);

// The sample of a block whose only non-zero coefficient is the DC term.
uint8_t FlatValue(int16_t dc, const IdctTable& table);

// Transforms one block of quantised coefficients (natural order) into 8x8
// samples at out, rows `stride` bytes apart.
void InverseDct(const int16_t coef[64], const IdctTable& table, uint8_t* out, ptrdiff_t stride);

// InverseDct of two blocks of one table whose outputs share the stride;
// with AVX2 both are transformed at once where the values allow.
void InverseDctPair(const int16_t a[64], const int16_t b[64], const IdctTable& table, uint8_t* outA,
                    uint8_t* outB, ptrdiff_t stride);

// The definition: the same transform in 64-bit scalar arithmetic throughout.
// InverseDct takes shorter ways (flat blocks, 32-bit vector lanes when the
// values allow) that give the same bytes.
// The 32-bit lane path without vector instructions (what InverseDct uses
// where SSE2 is missing); exposed for testing against the reference.
void InverseDctPortable(const int16_t coef[64], const IdctTable& table, uint8_t* out,
                        ptrdiff_t stride);

void InverseDctReference(const int16_t coef[64], const IdctTable& table, uint8_t* out,
                         ptrdiff_t stride);

}  // namespace r1k::jpeg_dec
