// libFuzzer target: the program's whole way on an in-memory file: the format
// by the first bytes, decode, Lanczos-3 to 1000 wide, encode, and a decode of
// the encoded bytes.
#include <cstddef>
#include <cstdint>

#include "image_checks.h"
#include "jpeg_stream_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One to three workers, chosen by the input so that a finding replays
  // exactly; more than one exercises the division into bands.
  const unsigned workers = size == 0 ? 1 : 1 + data[size - 1] % 3;
  // A PNG goes in with its CRCs made right, to get past the CRC checks.
  if (r1k::fuzz::FormatOf({data, size}) == r1k::fuzz::Format::kPng) {
    r1k::fuzz::RunWholePath(r1k::fuzz::WithFixedPngCrcs({data, size}), workers);
  } else {
    r1k::fuzz::RunWholePath({data, size}, workers);
    if (r1k::fuzz::FormatOf({data, size}) == r1k::fuzz::Format::kJpeg) {
      r1k::fuzz::CheckStreamedJpeg({data, size}, workers);
    }
  }
  return 0;
}
