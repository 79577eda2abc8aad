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

// Whether a stream of this many compressed bytes is worth the parallel
// inflate on this machine. Speculative pieces decode their first stretch in
// 16-bit symbols and are then resolved and copied into place, work a single
// libdeflate call does not have. On 8 processors or more it saves wall time
// from about 8 MiB of stream, but below 16 MiB at a price: on 15 processors
// the 12 and 14 MB streams of 12-megapixel RGB and RGBA PNGs took 0.059 and
// 0.062 s instead of 0.078 and 0.083 s, for 0.280 and 0.313 s of processor
// time instead of 0.225 and 0.244 (a fifth to a quarter more), which a
// machine busy with other jobs pays in full. On fewer processors it loses.
bool ParallelInflateWorthwhile(size_t compressed);

// True when out[0, size) now holds the stream's whole output, which is
// exactly `size` bytes long, with a matching Adler-32. `pieces` forces the
// number of pieces (1: one sequential decode); 0 chooses by the stream's size
// and the processors available. On false, out's contents are unspecified.
//
// With `released` given, the caller hands the stream's memory over (private
// and writable, never read again by anyone else): the pieces give the pages
// they have read back to the system as they go, and the rest follows once
// they are linked, so that the compressed and the inflated data do not both
// stay whole. *released tells whether any page went back; a false result
// after that is a doubt that only the stream read anew can settle.
bool InflateParallel(std::span<const uint8_t> stream, uint8_t* out, size_t size,
                     unsigned pieces = 0, bool* released = nullptr);

}  // namespace r1k
