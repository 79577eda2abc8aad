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
// libdeflate call does not have: measured on 12-megapixel PNGs it pays from
// about 8 MiB of stream on 8 processors or more, and loses on fewer.
// Leaving streams of 8 to 16 MiB to one libdeflate call saved a fifth of
// the processor time on a quiet machine, but where fresh pages are dear (a
// virtual machine whose host takes freed memory back) the one thread that
// faults the whole output in took up to three times the wall time (12 MP
// RGBA: 0.176 s against 0.054), so the pieces stay from 8 MiB.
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
