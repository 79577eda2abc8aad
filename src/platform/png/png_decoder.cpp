#include "png_decoder.h"

namespace r1k {
Result<Image> DecodePng(std::span<const uint8_t>) { return Error{"not built yet"}; }
}  // namespace r1k
