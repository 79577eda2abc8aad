/*
 * Steps through a PNG held in memory, checking each chunk's framing and CRC before exposing its
 * data as a view into the caller's bytes, which must therefore outlive it.
 */
#include "png_chunk_reader.h"

#include <libdeflate.h>

#include <cstring>

#include "png_bytes.h"

namespace r1k {
namespace {
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

bool HasPngSignature(std::span<const uint8_t> file) {
  return file.size() >= sizeof kSignature &&
         std::memcmp(file.data(), kSignature, sizeof kSignature) == 0;
}

PngChunkReader::PngChunkReader(std::span<const uint8_t> file)
    : file_(file), pos_(sizeof kSignature) {}

PngChunkReader::Status PngChunkReader::Next(PngChunk& chunk) {
  if (pos_ >= file_.size()) return Status::kEndOfFile;
  const size_t left = file_.size() - pos_;
  if (left < 12) return Status::kTruncated;
  const uint8_t* p = file_.data() + pos_;
  const uint32_t length = LoadBigEndian32(p);
  if (length > 0x7FFFFFFFu) return Status::kBadLength;
  // left is at least 12 here, so the subtraction cannot wrap, and passing means the CRC bytes are
  // present too.
  if (length > left - 12) return Status::kTruncated;
  // The CRC covers the type and the data.
  const uint32_t crc = libdeflate_crc32(0, p + 4, size_t{length} + 4);
  if (crc != LoadBigEndian32(p + 8 + length)) return Status::kCrcMismatch;
  chunk.type = LoadBigEndian32(p + 4);
  chunk.data = std::span<const uint8_t>(p + 8, length);
  // Moves only past a valid chunk, so calling again after an error repeats that error.
  pos_ += size_t{length} + 12;
  return Status::kChunk;
}

}  // namespace r1k
