// libFuzzer target: the JPEG decoder on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "image_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  r1k::Result<r1k::Image> decoded = r1k::DecodeJpeg({data, size});
  if (decoded) r1k::fuzz::CheckDecoded(decoded.value());
  return 0;
}
