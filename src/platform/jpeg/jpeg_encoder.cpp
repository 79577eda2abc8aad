#include "jpeg_encoder.h"

namespace r1k {
bool EncodeJpeg(const Image&, ByteSink&) { return false; }
}  // namespace r1k
