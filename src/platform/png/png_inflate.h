// Inflating the image data: one zlib stream (RFC 1950) spread over the IDAT
// payloads, into a buffer of exactly the size the header implies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/image/result.h"

namespace r1k {

struct InflatedData {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};

// The most bytes DEFLATE can produce per compressed byte: a 258-byte match
// coded in two bits.
inline constexpr uint64_t kMaxInflateRatio = 1032;

// Inflates the stream into exactly `size` bytes. Fails at once, before
// allocating, when the compressed bytes cannot expand to `size` or the
// buffer would not fit in memory; fails on a broken stream (Adler-32
// included), on a stream that ends early and on one that yields more.
// Bytes after the end of the stream are ignored.
Result<InflatedData> InflateImageData(std::span<const std::span<const uint8_t>> parts,
                                      uint64_t size);

}  // namespace r1k
