// Where encoders put their bytes: a file, or memory for tests and fuzzing.
// Encoders write whole chunks or buffers at a time, never single bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace r1k {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all size bytes; false when the write failed.
  virtual bool Write(const uint8_t* data, size_t size) = 0;
};

// Makes the output an encoder writes into, when the encoder is ready for it
// (so that making it can overlap the encoder's first work); null when the
// output cannot be made. Called once, from any one thread.
using SinkOpener = std::function<ByteSink*()>;

class MemorySink final : public ByteSink {
 public:
  bool Write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  std::vector<uint8_t> bytes;
};

}  // namespace r1k
