// Reading a PNG datastream chunk by chunk: the signature, then each chunk's
// length, type, data and CRC-32, the CRC verified before the chunk is handed
// on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace r1k {

// A chunk type as its four bytes read big-endian.
constexpr uint32_t ChunkType(const char (&name)[5]) {
  return uint32_t{static_cast<uint8_t>(name[0])} << 24 |
         uint32_t{static_cast<uint8_t>(name[1])} << 16 |
         uint32_t{static_cast<uint8_t>(name[2])} << 8 | static_cast<uint8_t>(name[3]);
}

struct PngChunk {
  uint32_t type = 0;
  std::span<const uint8_t> data;
};

// True when the file begins with the eight bytes 89 50 4E 47 0D 0A 1A 0A.
bool HasPngSignature(std::span<const uint8_t> file);

class PngChunkReader {
 public:
  enum class Status { kChunk, kEndOfFile, kTruncated, kBadLength, kCrcMismatch };

  // Reads the chunks that follow the signature.
  explicit PngChunkReader(std::span<const uint8_t> file);

  // kChunk with the next chunk in `chunk`; kEndOfFile when no byte is left;
  // otherwise the chunk is cut short, its length above 2^31 - 1 or its CRC
  // wrong.
  Status Next(PngChunk& chunk);

 private:
  std::span<const uint8_t> file_;
  size_t pos_;
};

}  // namespace r1k
