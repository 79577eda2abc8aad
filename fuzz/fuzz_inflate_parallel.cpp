// The parallel inflate against libdeflate on arbitrary streams: whenever it
// reports success, libdeflate must succeed on the same output size with the
// same bytes. The first input byte forces the piece count, the next two pick
// the output size when libdeflate cannot inflate the stream at all.
#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "platform/deflate/inflate_parallel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const unsigned pieces = 1 + data[0] % 24;
  const size_t guess = size_t{data[1]} << 8 | data[2];
  const std::span<const uint8_t> stream(data + 3, size - 3);

  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  constexpr size_t kMaxOut = size_t{1} << 20;
  std::vector<uint8_t> reference(kMaxOut);
  size_t produced = 0;
  const bool inflates = libdeflate_zlib_decompress(d, stream.data(), stream.size(), reference.data(),
                                                   kMaxOut, &produced) == LIBDEFLATE_SUCCESS;
  // The true size, one off it, or any size.
  size_t out_size = inflates ? produced : guess;
  if (inflates && (data[1] & 3) == 1) out_size = produced + 1;
  if (inflates && (data[1] & 3) == 2 && produced > 0) out_size = produced - 1;

  std::vector<uint8_t> out(out_size);
  if (r1k::InflateParallel(stream, out.data(), out_size, pieces)) {
    std::vector<uint8_t> check(out_size);
    if (libdeflate_zlib_decompress(d, stream.data(), stream.size(), check.data(), out_size,
                                   nullptr) != LIBDEFLATE_SUCCESS ||
        (out_size != 0 && std::memcmp(check.data(), out.data(), out_size) != 0)) {
      std::abort();
    }
  }
  libdeflate_free_decompressor(d);
  return 0;
}
