// The producer of a zlib stream (RFC 1950 around RFC 1951 DEFLATE): it
// takes its input in pieces of any size, or makes it stretch by stretch
// through a Fill, and hands the compressed bytes on to a ByteSink, which
// knows nothing of how they were made. Every stream starts with the header
// 78 9C (deflate, 32 KiB window, default level) and ends with the Adler-32
// of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <zlib.h>

#include "platform/system/byte_sink.h"

namespace r1k {

class ZlibStream {
 public:
  // Writes input bytes [offset, offset + size) to out. May be called from
  // several threads at once, for different stretches; throws nothing but
  // std::bad_alloc.
  using Fill = std::function<void(uint64_t offset, size_t size, uint8_t* out)>;

  virtual ~ZlibStream() = default;
  // Both false on a compressor failure or a failed write to the output;
  // after a failure nothing more is written.
  virtual bool Write(const uint8_t* data, size_t size) = 0;
  virtual bool Finish() = 0;
  // The whole input, totalSize bytes, made by `fill` as the stream needs
  // it, in place of Write on a stream that has taken nothing yet: the same
  // bytes as Write given that input, without the input ever being held
  // whole. Here in stretches of a megabyte, one after the other.
  virtual bool WriteFilled(uint64_t totalSize, const Fill& fill);
};

// zlib's own deflate as a single stream: level 6, 15 window bits, memLevel 8,
// default strategy. The reference for every other way of making the stream.
class SingleZlibStream final : public ZlibStream {
 public:
  explicit SingleZlibStream(ByteSink& out);
  ~SingleZlibStream() override;
  SingleZlibStream(const SingleZlibStream&) = delete;
  SingleZlibStream& operator=(const SingleZlibStream&) = delete;

  bool Write(const uint8_t* data, size_t size) override;
  bool Finish() override;

 private:
  bool Run(int flush);

  ByteSink& out_;
  z_stream zs_{};
  bool ready_ = false;
  bool failed_ = false;
  std::unique_ptr<uint8_t[]> buffer_;
};

// Inputs larger than this are compressed in parallel pieces.
inline constexpr uint64_t kParallelDeflateThreshold = uint64_t{256} << 10;

// The stream for an input of totalSize bytes: the single stream for small
// inputs, parallel pieces above kParallelDeflateThreshold. The choice
// depends on the size alone, so the bytes do not depend on the machine.
std::unique_ptr<ZlibStream> MakeZlibStream(ByteSink& out, uint64_t totalSize);

}  // namespace r1k
