// Inflating one whole zlib stream (RFC 1950 around RFC 1951 DEFLATE) into a
// buffer of exactly the size the caller expects: a large stream on all
// cores (inflate_parallel.h) and, whenever that cannot vouch for the bytes
// or the stream is small, by libdeflate in one call, which also names what
// is wrong with a broken stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace r1k {

// The most bytes DEFLATE can produce per compressed byte: a 258-byte match
// coded in two bits.
inline constexpr uint64_t kMaxInflateRatio = 1032;

// Whether `compressed` bytes could expand to `size`: a check made before the
// buffer for `size` bytes is allocated.
bool MayInflateTo(uint64_t compressed, uint64_t size);

// Whether the caller reads the stream's bytes again after the inflate.
enum class StreamAfter {
  kKept,
  // The caller frees the stream's memory (private, writable) afterwards:
  // its pages may be given back to the system as soon as the inflate no
  // longer needs them, which lowers the peak memory.
  kGivenUp,
};

// How an inflate ended.
enum class InflateStatus {
  kDone,        // exactly the bytes expected, the Adler-32 matching
  kEndsEarly,   // the stream ends before the size expected
  kRunsPast,    // it yields more
  kInvalid,     // not a valid zlib stream (its header or Adler-32 included)
  kOutOfMemory,
  // With StreamAfter::kGivenUp, pages of the stream went back to the system
  // before a doubt came up that only the ordinary inflate could settle: the
  // stream must be read anew and inflated again, kept this time.
  kStreamGivenBack,
  kCancelled,   // a StreamedInflate stopped before its end
  // A StreamedInflate whose own decoder and libdeflate disagree on the
  // bytes already handed on.
  kInflatedTwoWays,
  // A StreamedInflate reading its stream from a StreamSource, which could
  // not read some of the bytes or found them damaged.
  kUnreadable,
};

// Inflates the stream into exactly out[0, size). Bytes after the end of the
// stream are ignored.
InflateStatus InflateInto(std::span<const uint8_t> stream, uint8_t* out, size_t size,
                          StreamAfter after = StreamAfter::kKept);

}  // namespace r1k
