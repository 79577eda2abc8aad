// libFuzzer target: the PNG decoder on arbitrary bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "image_checks.h"

// The input as it is (CRC checks included), then with its CRCs made right,
// so that mutations get past the CRC check into the chunk and image code;
// each through both entry points of the decoder, which must agree.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  r1k::fuzz::DecodePngBothWays({data, size});
  const std::vector<uint8_t> fixed = r1k::fuzz::WithFixedPngCrcs({data, size});
  if (!std::equal(fixed.begin(), fixed.end(), data)) r1k::fuzz::DecodePngBothWays(fixed);
  return 0;
}
