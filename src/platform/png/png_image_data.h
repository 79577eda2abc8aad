// The image data: the IDAT payloads joined into one zlib stream, inflated
// (platform/deflate) into a buffer of exactly the size the header implies,
// and the inflate's verdicts in this decoder's words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/deflate/zlib_inflate.h"
#include "platform/image/result.h"
#include "platform/system/large_buffer.h"

namespace r1k {

struct InflatedData {
  LargeBuffer bytes;
  size_t size = 0;
};

// The error text for an inflate's status; null for InflateStatus::kDone.
const char* ImageDataError(InflateStatus status);

// ImageDataError(InflateStatus::kStreamGivenBack): the image data must be
// read anew and inflated again.
extern const char* const kStreamGivenBack;

// Null when `compressed` bytes of stream could expand to `size`, else the
// error: a check made before the buffer for `size` bytes is allocated.
const char* CheckInflatable(uint64_t compressed, uint64_t size);

// CheckInflatable, then a buffer of `size` bytes, uncleared (an error when
// it would not fit in memory).
Result<InflatedData> AllocateInflatedData(uint64_t compressed, uint64_t size);

// AllocateInflatedData, then InflateInto.
Result<InflatedData> InflateImageData(std::span<const uint8_t> stream, uint64_t size,
                                      StreamAfter after = StreamAfter::kKept);

// The payloads as one contiguous stream: the single payload itself, or the
// payloads copied one after another into `joined`.
std::span<const uint8_t> JoinImageData(std::span<const std::span<const uint8_t>> parts,
                                       std::vector<uint8_t>& joined);

// The same without a copy: the payloads, which lie in order inside `file`
// (a datastream the caller gives up), are moved down over the chunk framing
// between them. Afterwards only the stream is meaningful in `file`.
std::span<const uint8_t> JoinImageDataInPlace(std::span<const std::span<const uint8_t>> parts,
                                              std::span<uint8_t> file);

}  // namespace r1k
