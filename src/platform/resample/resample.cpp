#include "resample.h"

namespace r1k {
uint64_t ProportionalHeight(uint32_t, uint32_t height, uint32_t) { return height; }
Resampled ResampleLanczos3(const Image&, uint32_t, uint32_t, unsigned) { return {}; }
}  // namespace r1k
