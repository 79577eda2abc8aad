// The IDAT payloads of a PNG file as one zlib stream that is not read
// whole: the chunk walk notes where each payload lies, and the inflate
// reads the ones it needs (pread, so that its pieces read at once), each
// checked against its CRC as it arrives.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/deflate/stream_source.h"
#include "platform/image/result.h"
#include "platform/system/file.h"
#include "png_decode_chunks.h"

namespace r1k {

// An IDAT chunk of the run that carries the stream, as it lies in the file.
struct PngIdatChunk {
  uint64_t offset = 0;  // of its payload in the file
  uint32_t length = 0;
  uint32_t crc = 0;     // as stored after the payload
};

// ReadPngContainer for a file of `size` bytes read through `file` as the
// chunks are walked: every chunk is read and checked as there, except the
// payloads of the IDAT run that carries the stream, of which only the
// framing is read (into `idat`, in order); image_data stays empty.
Result<PngContainer> WalkPngFile(const File& file, uint64_t size, std::vector<PngIdatChunk>& idat);

class PngIdatSource final : public StreamSource {
 public:
  PngIdatSource(const File& file, std::vector<PngIdatChunk> chunks);
  uint64_t Size() const override { return size_; }
  // Reads every payload that holds a byte of [from, to) whole, once,
  // checking its CRC; false when one cannot be read or does not match.
  bool Load(uint64_t from, uint64_t to, uint8_t* stream) override;

 private:
  enum : uint8_t { kUnread, kReading, kRead, kFailed };
  bool LoadChunk(size_t k, uint8_t* stream);

  const File& file_;
  std::vector<PngIdatChunk> chunks_;
  std::vector<uint64_t> starts_;  // each payload's offset in the stream
  std::unique_ptr<std::atomic<uint8_t>[]> states_;
  uint64_t size_ = 0;
};

}  // namespace r1k
