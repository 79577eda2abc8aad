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

// Payloads are read in pieces of at most a MiB, so that a single long IDAT
// chunk is not read whole either; each piece's CRC is taken as it arrives,
// and the one that completes a chunk joins them and checks the chunk's CRC.
class PngIdatSource final : public StreamSource {
 public:
  PngIdatSource(const File& file, std::vector<PngIdatChunk> chunks);
  uint64_t Size() const override { return size_; }
  // Reads every piece that holds a byte of [from, to), once; false when one
  // cannot be read or completes a chunk whose CRC does not match.
  bool Load(uint64_t from, uint64_t to, uint8_t* stream) override;

 private:
  enum : uint8_t { kUnread, kReading, kRead, kFailed };
  struct Piece {
    uint32_t chunk;
    uint32_t length;
    uint64_t start;  // in the stream
    uint64_t offset; // in the file
    uint32_t crc;    // of its bytes, once read
  };
  bool LoadPiece(size_t k, uint8_t* stream);
  bool CheckChunk(uint32_t chunk) const;

  const File& file_;
  std::vector<PngIdatChunk> chunks_;
  std::vector<size_t> first_piece_;  // of each chunk
  std::vector<Piece> pieces_;
  std::vector<uint64_t> starts_;     // each piece's start in the stream
  std::unique_ptr<std::atomic<uint8_t>[]> states_;          // of each piece
  std::unique_ptr<std::atomic<uint32_t>[]> pieces_left_;    // of each chunk
  uint64_t size_ = 0;
};

}  // namespace r1k
