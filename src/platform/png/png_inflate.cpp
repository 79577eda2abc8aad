/*
 * Turns the zlib stream of a PNG's image data into raw bytes of a size known beforehand. Payloads
 * can first be made one contiguous stream, in a vector or within the file's own buffer.
 * InflateImageData then bounds the size, allocates and calls InflateInto, which tries the parallel
 * decoder on large streams before libdeflate. InflateInto's errors are pointers to constant text,
 * null meaning success.
 */
#include "png_inflate.h"

#include <libdeflate.h>

#include <cstring>

#include "platform/system/large_buffer.h"
#include "platform/system/memory.h"
#include "png_inflate_parallel.h"

namespace r1k {
namespace {

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

uint64_t TotalBytes(std::span<const std::span<const uint8_t>> parts) {
  uint64_t total = 0;
  for (const auto& part : parts) total += part.size();
  return total;
}

}  // namespace

// PrepareRows compares the pointer, not the text, so this error must be passed on as this very
// pointer.
const char* const kStreamGivenBack = "PNG image data given back before they were inflated";

// Generous on purpose: block headers and the zlib framing only lower the
// real ratio.

bool ZlibHeaderValid(std::span<const uint8_t> stream) {
  if (stream.size() < 6) return false;
  const unsigned header = unsigned{stream[0]} << 8 | stream[1];
  // The header must divide by 31, name method 8 (DEFLATE) and a window of at most 32 KiB, and ask
  // for no preset dictionary: 0x78 0x9C gives 30876 = 31 * 996 and passes.
  return header % 31 == 0 && (header >> 8 & 15) == 8 && (header >> 12) <= 7 && !(header & 0x20);
}

const char* CheckInflatable(uint64_t compressed, uint64_t size) {
  // Nine compressed bytes allow up to 10 * 1032 + 4096 = 14416 bytes.
  if (size > SaturatingMul(compressed + 1, kMaxInflateRatio) + 4096) {
    return "PNG image data too short for the image";
  }
  return nullptr;
}

const char* InflateInto(std::span<const uint8_t> stream, uint8_t* out, size_t size,
                        StreamAfter after) {
  // A large stream is first tried on all cores; when that cannot vouch for
  // the result, the sequential inflate below starts over and also names the
  // error, unless the stream was given back meanwhile.
  if (ParallelInflateWorthwhile(stream.size())) {
    bool released = false;
    if (InflateParallel(stream, out, size, 0,
                        after == StreamAfter::kGivenUp ? &released : nullptr)) {
      return nullptr;
    }
    if (released) return kStreamGivenBack;
  }
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) return "out of memory";
  size_t consumed = 0;
  // With null for the output count, libdeflate succeeds only when exactly size bytes came out.
  switch (libdeflate_zlib_decompress_ex(decompressor.get(), stream.data(), stream.size(), out,
                                        size, &consumed, nullptr)) {
    case LIBDEFLATE_SUCCESS:
      return nullptr;
    case LIBDEFLATE_SHORT_OUTPUT:
      return "PNG image data end early";
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return "PNG image data run past the last row";
    default:
      return "PNG image data are not a valid zlib stream";
  }
}

Result<InflatedData> AllocateInflatedData(uint64_t compressed, uint64_t size) {
  if (const char* error = CheckInflatable(compressed, size)) return Error{error};
  // Keeps the cast below from losing high bits where size_t has 32 bits.
  if (size > SIZE_MAX || !AllocationFits(size)) return Error{"PNG image too large"};
  InflatedData out;
  out.size = static_cast<size_t>(size);
  out.bytes = AllocateLarge(out.size);
  if (!out.bytes) return Error{"out of memory"};
  return out;
}

Result<InflatedData> InflateImageData(std::span<const uint8_t> stream, uint64_t size,
                                      StreamAfter after) {
  Result<InflatedData> out = AllocateInflatedData(stream.size(), size);
  if (!out) return out;
  if (const char* error = InflateInto(stream, out.value().bytes.get(), out.value().size, after)) {
    return Error{error};
  }
  return out;
}

// The result views the only payload itself or else joined, which must come in empty, since
// payloads are appended, and outlive the result.
std::span<const uint8_t> JoinImageData(std::span<const std::span<const uint8_t>> parts,
                                       std::vector<uint8_t>& joined) {
  if (parts.empty()) return {};
  if (parts.size() == 1) return parts[0];
  joined.reserve(TotalBytes(parts));
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

std::span<const uint8_t> JoinImageDataInPlace(std::span<const std::span<const uint8_t>> parts,
                                              std::span<uint8_t> file) {
  if (parts.empty()) return {};
  // Each payload lies after the previous one, so the write position never
  // passes the bytes still to be moved.
  uint8_t* const start = file.data() + (parts[0].data() - file.data());
  uint8_t* at = start;
  for (const auto& part : parts) {
    uint8_t* from = file.data() + (part.data() - file.data());
    // Source and target may overlap: with 50-byte payloads at 100 and 162, the second moves to
    // 150, over its own first bytes.
    if (from != at) std::memmove(at, from, part.size());
    at += part.size();
  }
  return {start, static_cast<size_t>(at - start)};
}

}  // namespace r1k
