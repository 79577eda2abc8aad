// The zlib framing around DEFLATE data (RFC 1950): a two-byte header before
// them, the Adler-32 of the uncompressed bytes after them, most significant
// byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace r1k {

// The header this program writes: deflate, 32 KiB window, default level.
inline constexpr uint8_t kZlibHeader[2] = {0x78, 0x9C};
inline constexpr size_t kZlibHeaderBytes = 2;
inline constexpr size_t kAdler32Bytes = 4;

// A header as RFC 1950 2.2 allows it for DEFLATE (CM 8, CINFO at most 7,
// FCHECK, no preset dictionary), with room for at least the Adler-32 after
// it.
inline bool ZlibHeaderValid(std::span<const uint8_t> stream) {
  if (stream.size() < kZlibHeaderBytes + kAdler32Bytes) return false;
  const unsigned header = unsigned{stream[0]} << 8 | stream[1];
  return header % 31 == 0 && (header >> 8 & 15) == 8 && (header >> 12) <= 7 && !(header & 0x20);
}

inline uint32_t LoadAdler32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void StoreAdler32(uint8_t* out, uint32_t adler) {
  out[0] = static_cast<uint8_t>(adler >> 24);
  out[1] = static_cast<uint8_t>(adler >> 16);
  out[2] = static_cast<uint8_t>(adler >> 8);
  out[3] = static_cast<uint8_t>(adler);
}

}  // namespace r1k
