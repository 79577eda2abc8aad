// Inflating one large zlib stream (RFC 1950/1951) on many cores by
// speculative decoding: the DEFLATE data are cut into pieces by compressed
// position, each piece but the first looks for a dynamic block header of its
// own and decodes from there without the window before it, and the pieces
// are then linked and their references to the unknown windows filled in.
//
// It only ever answers "these are exactly the bytes" or "not known": every
// doubt (a piece that does not link to the next, any decoding error, a size
// or Adler-32 mismatch, no memory) gives the latter, and the caller then
// inflates the stream the ordinary way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace r1k {

// The compressed bytes below which the stream is not cut at all.
inline constexpr size_t kParallelInflateMinBytes = size_t{1} << 20;

// True when out[0, size) now holds the stream's whole output, which is
// exactly `size` bytes long, with a matching Adler-32. `pieces` forces the
// number of pieces (1: one sequential decode); 0 chooses by the stream's size
// and the processors available. On false, out's contents are unspecified.
bool InflateParallel(std::span<const uint8_t> stream, uint8_t* out, size_t size,
                     unsigned pieces = 0);

}  // namespace r1k
