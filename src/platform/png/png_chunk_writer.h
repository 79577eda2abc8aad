// Writing a PNG datastream chunk by chunk: the signature, then each chunk
// framed as its length (4 bytes big-endian), type, data and the CRC-32 of
// type and data. Each piece goes to the sink in one write as soon as it is
// complete; after the first failed write nothing more is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/system/byte_sink.h"

namespace r1k {

class PngChunkWriter {
 public:
  explicit PngChunkWriter(ByteSink& sink) : sink_(sink) {}

  // The eight bytes 89 50 4E 47 0D 0A 1A 0A.
  bool WriteSignature();

  // One chunk; type is four ASCII letters. size must stay below 2^31.
  bool WriteChunk(const char (&type)[5], const uint8_t* data, size_t size);

  // True once a write has failed.
  bool failed() const { return failed_; }

 private:
  bool Emit(const uint8_t* data, size_t size);

  ByteSink& sink_;
  bool failed_ = false;
  std::vector<uint8_t> frame_;  // reused for every chunk
};

// The size of every IDAT chunk but the last.
inline constexpr size_t kIdatPieceSize = 32768;

// Takes the zlib stream in pieces of any size and cuts it into IDAT chunks:
// each chunk is written as soon as it holds kIdatPieceSize bytes, and
// Finish() writes the rest, if any, so that no IDAT chunk is empty.
class PngIdatWriter final : public ByteSink {
 public:
  explicit PngIdatWriter(PngChunkWriter& chunks);

  bool Write(const uint8_t* data, size_t size) override;
  bool Finish();

 private:
  PngChunkWriter& chunks_;
  std::vector<uint8_t> buffer_;
  size_t filled_ = 0;
};

}  // namespace r1k
