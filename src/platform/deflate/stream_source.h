// A zlib stream that is not in memory as a whole: its bytes are read, range
// by range, by whoever inflates them, into a buffer laid out as the stream
// (platform/png reads a PNG's IDAT payloads so).
#pragma once

#include <cstdint>

namespace r1k {

// How far past a range Load may read bytes next to it.
inline constexpr uint64_t kLoadSlackBytes = uint64_t{1} << 20;

class StreamSource {
 public:
  virtual ~StreamSource() = default;
  // The bytes of the whole stream.
  virtual uint64_t Size() const = 0;
  // Reads at least the stream bytes [from, to) (to at most Size()) into
  // stream + from, each byte as it is in the stream; bytes next to them may
  // be read too, within kLoadSlackBytes of the range and never past Size().
  // May be called from several threads at once, for any ranges. False when
  // some could not be read or failed a check of the source's own.
  virtual bool Load(uint64_t from, uint64_t to, uint8_t* stream) = 0;
};

}  // namespace r1k
