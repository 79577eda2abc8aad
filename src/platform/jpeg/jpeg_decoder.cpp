#include "jpeg_decoder.h"

namespace r1k {
Result<Image> DecodeJpeg(std::span<const uint8_t>) { return Error{"not built yet"}; }
}  // namespace r1k
