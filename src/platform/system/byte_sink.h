// Where encoders put their bytes: a file, or memory for tests and fuzzing.
// Encoders write whole chunks or buffers at a time, never single bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace r1k {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all size bytes; false when the write failed.
  virtual bool Write(const uint8_t* data, size_t size) = 0;
};

class MemorySink final : public ByteSink {
 public:
  bool Write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  std::vector<uint8_t> bytes;
};

}  // namespace r1k
