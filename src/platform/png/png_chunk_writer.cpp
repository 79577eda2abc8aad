/*
 * Builds each chunk in one reused buffer and hands it whole to the sink, with the IDAT writer
 * gathering stream pieces on top. A failed write sets a flag that later calls report without
 * touching the sink. Finish must run before the chunk that follows the image data, or the buffered
 * tail would land after it.
 */
#include "png_chunk_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

#include "png_bytes.h"

namespace r1k {

bool PngChunkWriter::Emit(const uint8_t* data, size_t size) {
  if (failed_) return false;
  if (!sink_.Write(data, size)) failed_ = true;
  return !failed_;
}

bool PngChunkWriter::WriteSignature() {
  static constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47,
                                            0x0D, 0x0A, 0x1A, 0x0A};
  return Emit(kSignature, sizeof kSignature);
}

bool PngChunkWriter::WriteChunk(const char (&type)[5], const uint8_t* data,
                                size_t size) {
  if (failed_) return false;
  frame_.resize(size + 12);
  uint8_t* p = frame_.data();
  PutBigEndian32(p, static_cast<uint32_t>(size));
  std::memcpy(p + 4, type, 4);
  if (size != 0) std::memcpy(p + 8, data, size);
  // The CRC covers the type and the data.
  PutBigEndian32(p + 8 + size, libdeflate_crc32(0, p + 4, size + 4));
  return Emit(p, frame_.size());
}

PngIdatWriter::PngIdatWriter(PngChunkWriter& chunks)
    : chunks_(chunks), buffer_(kIdatPieceSize) {}

bool PngIdatWriter::Write(const uint8_t* data, size_t size) {
  while (size != 0) {
    const size_t n = std::min(size, kIdatPieceSize - filled_);
    std::memcpy(buffer_.data() + filled_, data, n);
    filled_ += n;
    data += n;
    size -= n;
    if (filled_ == kIdatPieceSize) {
      // Reset before the write, so Finish adds nothing when the stream ends exactly on a piece
      // boundary. A stream of 70000 bytes gives two chunks of 32768 here and one of 4464 from
      // Finish.
      filled_ = 0;
      if (!chunks_.WriteChunk("IDAT", buffer_.data(), kIdatPieceSize)) return false;
    }
  }
  return !chunks_.failed();
}

bool PngIdatWriter::Finish() {
  if (filled_ == 0) return !chunks_.failed();
  const size_t n = filled_;
  filled_ = 0;
  return chunks_.WriteChunk("IDAT", buffer_.data(), n);
}

}  // namespace r1k
