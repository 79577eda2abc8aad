// Inflating a zlib stream a window at a time, on several threads, with
// neither the stream nor its output held whole: each round reads the next
// few MiB of the stream from a StreamSource, inflates them as the parallel
// inflate does (a direct piece that continues where the last round ended,
// speculative pieces behind it, linked and placed), and publishes how far
// the output is final; the stream's pages behind the round move to where
// it is read next (or go back).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/system/spare_pages.h"
#include "stream_source.h"

namespace r1k {

enum class WindowedEnd {
  kVouched,     // out[0, size) holds the stream's output, the Adler-32 matching
  kCancelled,
  kDoubt,       // our decoder cannot vouch for the stream: another way must settle it
  kUnreadable,  // the source could not read its bytes
};

// Inflates the stream of `source` into exactly out[0, size) in rounds of
// `pieces` pieces (at least 1). After every block of a round's first piece
// and after every round, publish(produced) tells that out[0, produced) holds
// what our decoder made of the stream so far; only the 32 KiB below
// `produced` are read again. Stops at a block or round boundary once
// `cancel` is set. With `consumed` given (how far the caller has used the
// output), a round begins only once the caller is at most about a round
// behind, and never less than `leastLead` bytes, so that a fast inflate does
// not pile its output up: a caller that waits for bytes at most `leastLead`
// past what it reports used is never kept waiting by it. With `spare` given,
// it is open while the inflate runs, and before each round the output's
// pages given to it (those the caller has done with) move to where the round
// writes, so that the output takes no fresh pages once the caller gives
// some back.
WindowedEnd InflateWindowed(StreamSource& source, uint8_t* out, size_t size, unsigned pieces,
                            const std::atomic<bool>& cancel,
                            const std::function<void(size_t produced)>& publish,
                            const std::atomic<size_t>* consumed = nullptr, size_t leastLead = 0,
                            SparePages* spare = nullptr);

}  // namespace r1k
