// libFuzzer target: the PNG decoder on arbitrary bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "image_checks.h"

// The input as it is (CRC checks included), then with its CRCs made right,
// so that mutations get past the CRC check into the chunk and image code.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  r1k::Result<r1k::Image> decoded = r1k::DecodePng({data, size});
  if (decoded) r1k::fuzz::CheckDecoded(decoded.value());
  const std::vector<uint8_t> fixed = r1k::fuzz::WithFixedPngCrcs({data, size});
  if (!std::equal(fixed.begin(), fixed.end(), data)) {
    r1k::Result<r1k::Image> again = r1k::DecodePng(fixed);
    if (again) r1k::fuzz::CheckDecoded(again.value());
  }
  return 0;
}
