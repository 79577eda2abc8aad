// Inflating the image data: one zlib stream (RFC 1950), the IDAT payloads
// joined, into a buffer of exactly the size the header implies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/image/result.h"
#include "platform/system/large_buffer.h"

namespace r1k {

struct InflatedData {
  LargeBuffer bytes;
  size_t size = 0;
};

// The most bytes DEFLATE can produce per compressed byte: a 258-byte match
// coded in two bits.
inline constexpr uint64_t kMaxInflateRatio = 1032;

// A zlib header (RFC 1950 2.2: CM 8, CINFO at most 7, FCHECK, no preset
// dictionary) with room for at least the Adler-32 after it.
bool ZlibHeaderValid(std::span<const uint8_t> stream);

// Null when `compressed` bytes could expand to `size`, else the error: a
// check made before the buffer for `size` bytes is allocated.
const char* CheckInflatable(uint64_t compressed, uint64_t size);

// Whether the caller reads the stream's bytes again after the inflate.
enum class StreamAfter {
  kKept,
  // The caller frees the stream's memory (private, writable) afterwards:
  // its pages may be given back to the system as soon as the inflate no
  // longer needs them, which lowers the peak memory.
  kGivenUp,
};

// InflateInto's answer when, with StreamAfter::kGivenUp, pages of the stream
// went back to the system before a doubt came up that only the ordinary
// inflate could settle: the stream must be read anew and inflated again,
// kept this time.
extern const char* const kStreamGivenBack;

// Inflates the stream into exactly out[0, size). Null on success; an error
// for a broken stream (Adler-32 included), a stream that ends early and one
// that yields more. Bytes after the end of the stream are ignored.
const char* InflateInto(std::span<const uint8_t> stream, uint8_t* out, size_t size,
                        StreamAfter after = StreamAfter::kKept);

// CheckInflatable, then a buffer of `size` bytes, uncleared (an error when
// it would not fit in memory).
Result<InflatedData> AllocateInflatedData(uint64_t compressed, uint64_t size);

// CheckInflatable, a buffer of `size` bytes (an error when it would not fit
// in memory), then InflateInto.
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
