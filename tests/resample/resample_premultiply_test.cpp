// Straight colour premultiplied as rows enter the first pass: a row whose
// every pixel is opaque is read as it is, any other is premultiplied into
// the buffer, wherever in the row (and in which block of the opacity
// check) its first pixel that is not opaque lies.
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/resample/resample_layout.h"
#include "platform/resample/resample_premultiply.h"

namespace r1k {
namespace {

template <class T>
void ExpectPremultipliedWhereNeeded(T full) {
  std::mt19937 rng(5);
  for (size_t pixels : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{1000}}) {
    std::vector<T> row(4 * pixels);
    for (T& s : row) s = static_cast<T>(rng());
    for (size_t i = 0; i < pixels; ++i) row[4 * i + 3] = full;
    std::vector<T> out(row.size());
    auto into = [&](const std::vector<T>& in) {
      if constexpr (sizeof(T) == 1) {
        return resample::PremultiplyInto8(in.data(), pixels, out.data());
      } else {
        return resample::PremultiplyInto16(in.data(), pixels, out.data());
      }
    };
    EXPECT_EQ(into(row), row.data()) << pixels << " opaque pixels";
    for (size_t at : {size_t{0}, pixels / 2, pixels - 1}) {
      std::vector<T> seen = row;
      seen[4 * at + 3] = static_cast<T>(full - 1);
      std::vector<T> want(row.size());
      if constexpr (sizeof(T) == 1) {
        resample::PremultiplyRow8(seen.data(), pixels, want.data());
      } else {
        resample::PremultiplyRow16(seen.data(), pixels, want.data());
      }
      EXPECT_EQ(into(seen), out.data()) << "pixel " << at << " of " << pixels;
      EXPECT_EQ(out, want) << "pixel " << at << " of " << pixels;
    }
  }
}

TEST(ResamplePremultiply, OpaqueRowsAreReadAsTheyAre) {
  ExpectPremultipliedWhereNeeded<uint8_t>(255);
  ExpectPremultipliedWhereNeeded<uint16_t>(65535);
}

}  // namespace
}  // namespace r1k
