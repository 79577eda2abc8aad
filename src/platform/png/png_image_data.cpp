/*
 * Turns the compressed image data of a PNG into a buffer of known size. Separate payloads can be
 * made one contiguous stream, either by copying or by sliding them together in place; inflating a
 * stream then allocates the exact output size and decompresses into it. Failures are reported as
 * fixed texts, and the functions that return a plain string use null for success.
 */
#include "png_image_data.h"

#include <cstring>

#include "platform/system/memory.h"

namespace r1k {
namespace {

uint64_t TotalBytes(std::span<const std::span<const uint8_t>> parts) {
  uint64_t total = 0;
  for (const auto& part : parts) total += part.size();
  return total;
}

}  // namespace

const char* const kStreamGivenBack = "PNG image data given back before they were inflated";

const char* ImageDataError(InflateStatus status) {
  switch (status) {
    case InflateStatus::kDone:
      return nullptr;
    case InflateStatus::kEndsEarly:
      return "PNG image data end early";
    case InflateStatus::kRunsPast:
      return "PNG image data run past the last row";
    case InflateStatus::kInvalid:
      return "PNG image data are not a valid zlib stream";
    case InflateStatus::kOutOfMemory:
      return "out of memory";
    case InflateStatus::kStreamGivenBack:
      return kStreamGivenBack;
    case InflateStatus::kCancelled:
      return "PNG image data inflate cancelled";
    case InflateStatus::kInflatedTwoWays:
      return "PNG image data inflated two different ways";
    case InflateStatus::kUnreadable:
      return "PNG image data could not be read or fail their CRC";
  }
  // Reached only by a value outside the enumerators above, since each case returns.
  return "PNG image data are not a valid zlib stream";
}

const char* CheckInflatable(uint64_t compressed, uint64_t size) {
  return MayInflateTo(compressed, size) ? nullptr : "PNG image data too short for the image";
}

Result<InflatedData> AllocateInflatedData(uint64_t compressed, uint64_t size) {
  if (const char* error = CheckInflatable(compressed, size)) return Error{error};
  // The SIZE_MAX test keeps the narrowing to size_t below from losing bits.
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
  if (const char* error =
          ImageDataError(InflateInto(stream, out.value().bytes.get(), out.value().size, after))) {
    return Error{error};
  }
  return out;
}

std::span<const uint8_t> JoinImageData(std::span<const std::span<const uint8_t>> parts,
                                       std::vector<uint8_t>& joined) {
  if (parts.empty()) return {};
  if (parts.size() == 1) return parts[0];
  // A single reservation avoids regrowth. joined must arrive empty, because the payloads are
  // appended and the whole vector is returned as the stream; it must also outlive that view.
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
    // The parts are views of const bytes, so a writable pointer is rebuilt from file at the same
    // position.
    uint8_t* from = file.data() + (part.data() - file.data());
    // Source and destination can overlap, hence memmove: a 100-byte payload moved from 153 down to
    // 141 shares 88 bytes with its old place.
    if (from != at) std::memmove(at, from, part.size());
    at += part.size();
  }
  return {start, static_cast<size_t>(at - start)};
}

}  // namespace r1k
