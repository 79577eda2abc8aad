#include "png_encoder.h"

namespace r1k {
bool EncodePng(const Image&, ByteSink&) { return false; }
}  // namespace r1k
