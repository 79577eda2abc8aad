#include "zlib_inflate.h"

#include <libdeflate.h>

#include <memory>

#include "inflate_parallel.h"
#include "platform/system/memory.h"

namespace r1k {
namespace {

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

// Generous on purpose: block headers and the zlib framing only lower the
// real ratio.
bool MayInflateTo(uint64_t compressed, uint64_t size) {
  return size <= SaturatingMul(compressed + 1, kMaxInflateRatio) + 4096;
}

InflateStatus InflateInto(std::span<const uint8_t> stream, uint8_t* out, size_t size,
                          StreamAfter after) {
  // A large stream is first tried on all cores; when that cannot vouch for
  // the result, the sequential inflate below starts over and also names the
  // error, unless the stream was given back meanwhile.
  if (ParallelInflateWorthwhile(stream.size())) {
    bool released = false;
    if (InflateParallel(stream, out, size, 0,
                        after == StreamAfter::kGivenUp ? &released : nullptr)) {
      return InflateStatus::kDone;
    }
    if (released) return InflateStatus::kStreamGivenBack;
  }
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) return InflateStatus::kOutOfMemory;
  size_t consumed = 0;
  switch (libdeflate_zlib_decompress_ex(decompressor.get(), stream.data(), stream.size(), out,
                                        size, &consumed, nullptr)) {
    case LIBDEFLATE_SUCCESS:
      return InflateStatus::kDone;
    case LIBDEFLATE_SHORT_OUTPUT:
      return InflateStatus::kEndsEarly;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return InflateStatus::kRunsPast;
    default:
      return InflateStatus::kInvalid;
  }
}

}  // namespace r1k
