#include "png_inflate.h"

#include <libdeflate.h>

#include <cstring>
#include <vector>

#include "platform/system/memory.h"

namespace r1k {
namespace {

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Generous on purpose: block headers and the zlib framing only lower the
// real ratio.
bool CouldExpandTo(uint64_t compressed, uint64_t size) {
  return size <= SaturatingMul(compressed + 1, kMaxInflateRatio) + 4096;
}

}  // namespace

Result<InflatedData> InflateImageData(std::span<const std::span<const uint8_t>> parts,
                                      uint64_t size) {
  uint64_t compressed = 0;
  for (const auto& part : parts) compressed += part.size();
  if (!CouldExpandTo(compressed, size)) return Error{"PNG image data too short for the image"};
  if (size > SIZE_MAX || !AllocationFits(size)) return Error{"PNG image too large"};

  // A stream over several chunks is joined first so that it inflates in one call.
  std::vector<uint8_t> joined;
  std::span<const uint8_t> stream;
  if (parts.size() == 1) {
    stream = parts[0];
  } else if (parts.size() > 1) {
    joined.reserve(compressed);
    for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    stream = joined;
  }

  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) return Error{"out of memory"};
  InflatedData out;
  out.size = static_cast<size_t>(size);
  out.bytes.reset(new uint8_t[out.size]);
  size_t consumed = 0;
  switch (libdeflate_zlib_decompress_ex(decompressor.get(), stream.data(), stream.size(),
                                        out.bytes.get(), out.size, &consumed, nullptr)) {
    case LIBDEFLATE_SUCCESS:
      return out;
    case LIBDEFLATE_SHORT_OUTPUT:
      return Error{"PNG image data end early"};
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return Error{"PNG image data run past the last row"};
    default:
      return Error{"PNG image data are not a valid zlib stream"};
  }
}

}  // namespace r1k
