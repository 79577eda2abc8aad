// The inverse DCT's short ways (flat blocks, 32-bit lanes, SSE2, AVX2 pairs) give the
// bytes of its 64-bit scalar definition, over the whole range of inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/jpeg/jpeg_idct.h"

namespace r1k::jpeg_dec {
namespace {

TEST(JpegDecodeIdct, FastPathsEqualReference) {
  std::mt19937 random(7);
  // Magnitude limits of coefficients and of quantisation entries, from what
  // photographs hold to the extremes of 16-bit files.
  const struct {
    int coefMax;
    int quantMax;
    int density;  // non-zero coefficients in 64
  } ranges[] = {{64, 16, 12}, {1024, 8, 30}, {2047, 255, 64}, {200, 1, 3},
                {32767, 65535, 64}, {4, 65535, 20}, {2047, 2, 1}, {900, 8, 64}};
  for (const auto& range : ranges) {
    SCOPED_TRACE(range.coefMax);
    for (int n = 0; n < 20000; ++n) {
      int16_t coef[64] = {};
      uint16_t quant[64];
      for (int i = 0; i < 64; ++i) {
        quant[i] = static_cast<uint16_t>(1 + random() % range.quantMax);
        if (i == 0 || static_cast<int>(random() % 64) < range.density)
          coef[i] = static_cast<int16_t>(static_cast<int>(random() % (2 * range.coefMax + 1)) - range.coefMax);
      }
      const IdctTable table = MakeIdctTable(quant);
      uint8_t fast[64], portable[64], reference[64];
      InverseDct(coef, table, fast, 8);
      InverseDctPortable(coef, table, portable, 8);
      InverseDctReference(coef, table, reference, 8);
      ASSERT_EQ(std::memcmp(fast, reference, 64), 0) << "block " << n;
      ASSERT_EQ(std::memcmp(portable, reference, 64), 0) << "block " << n;
      // Pairs side by side (rows 16 bytes apart): this block with the one
      // before it, which may be flat or of another range.
      static int16_t previous[64] = {};
      uint8_t pair[128], before[64];
      InverseDctReference(previous, table, before, 8);
      const bool flatSecond = n % 17 == 0;
      int16_t second[64];
      std::memcpy(second, flatSecond ? previous : coef, sizeof(second));
      if (flatSecond) std::memset(second + 1, 0, 63 * sizeof(int16_t));
      uint8_t secondReference[64];
      InverseDctReference(second, table, secondReference, 8);
      InverseDctPair(previous, second, table, pair, pair + 8, 16);
      for (int r = 0; r < 8; ++r) {
        ASSERT_EQ(std::memcmp(pair + 16 * r, before + 8 * r, 8), 0) << "pair " << n;
        ASSERT_EQ(std::memcmp(pair + 16 * r + 8, secondReference + 8 * r, 8), 0) << "pair " << n;
      }
      std::memcpy(previous, coef, sizeof(previous));
    }
  }
}

}  // namespace
}  // namespace r1k::jpeg_dec
