#include "png_decode_chunks.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/system/memory.h"
#include "png_bytes.h"
#include "png_chunk_reader.h"
#include "png_idat_source.h"

namespace r1k {
namespace {

constexpr uint32_t kIhdr = ChunkType("IHDR");
constexpr uint32_t kPlte = ChunkType("PLTE");
constexpr uint32_t kTrns = ChunkType("tRNS");
constexpr uint32_t kIdat = ChunkType("IDAT");
constexpr uint32_t kIend = ChunkType("IEND");

uint16_t LoadBigEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

const char* ReadError(PngChunkReader::Status status) {
  switch (status) {
    case PngChunkReader::Status::kChunk:
      return nullptr;
    case PngChunkReader::Status::kEndOfFile:
      return "PNG ends before IEND";
    case PngChunkReader::Status::kTruncated:
      return "PNG chunk cut short";
    case PngChunkReader::Status::kBadLength:
      return "PNG chunk length above 2^31 - 1";
    case PngChunkReader::Status::kCrcMismatch:
      return "PNG chunk CRC mismatch";
  }
  return "PNG chunk unreadable";
}

// Where the walk stands relative to the image data.
enum class Stage { kBeforeImageData, kInImageData, kAfterImageData };

// The order of the critical chunks after IHDR: PLTE before tRNS, both before
// the image data, each at most once.
class ChunkOrder {
 public:
  explicit ChunkOrder(const PngHeader& header) : indexed_(header.color == PngColorType::kIndexed) {}

  // Called for every chunk in turn; null when it may stand here.
  const char* Accept(uint32_t type) {
    if (stage_ == Stage::kInImageData && type != kIdat) stage_ = Stage::kAfterImageData;
    switch (type) {
      case kIhdr:
        return "second PNG IHDR";
      case kPlte:
        if (stage_ != Stage::kBeforeImageData || seen_plte_ || seen_trns_)
          return "PNG PLTE out of order";
        seen_plte_ = true;
        return nullptr;
      case kTrns:
        if (stage_ != Stage::kBeforeImageData || seen_trns_ || (indexed_ && !seen_plte_)) {
          return "PNG tRNS out of order";
        }
        seen_trns_ = true;
        return nullptr;
      case kIdat:
        if (stage_ == Stage::kBeforeImageData) {
          if (indexed_ && !seen_plte_) return "PNG image data before PLTE";
          stage_ = Stage::kInImageData;
        }
        return nullptr;
      case kIend:
        return stage_ == Stage::kBeforeImageData ? "PNG without image data" : nullptr;
      default:
        return nullptr;
    }
  }

  // True while the IDAT chunks belong to the first run, which carries the
  // zlib stream; IDAT chunks after it are skipped.
  bool InImageData() const { return stage_ == Stage::kInImageData; }

 private:
  bool indexed_;
  Stage stage_ = Stage::kBeforeImageData;
  bool seen_plte_ = false;
  bool seen_trns_ = false;
};

}  // namespace

const char* CheckPlte(std::span<const uint8_t> data, const PngHeader& header,
                      std::vector<PaletteEntry>& palette) {
  if (header.color == PngColorType::kGray || header.color == PngColorType::kGrayAlpha) {
    return "PNG PLTE in a greyscale image";
  }
  const size_t entries = data.size() / 3;
  if (data.size() % 3 != 0) return "PNG PLTE length not a multiple of 3";
  if (entries == 0 || entries > 256) return "PNG PLTE empty or above 256 entries";
  if (header.color != PngColorType::kIndexed) return nullptr;  // a suggestion only, ignored
  if (entries > (size_t{1} << header.depth)) return "PNG PLTE larger than the bit depth can index";
  palette.resize(entries);
  for (size_t i = 0; i < entries; ++i) {
    palette[i] = {data[3 * i], data[3 * i + 1], data[3 * i + 2], 255};
  }
  return nullptr;
}

const char* CheckTrns(std::span<const uint8_t> data, const PngHeader& header,
                      std::vector<PaletteEntry>& palette, PngColorKey& key) {
  switch (header.color) {
    case PngColorType::kGray:
      if (data.size() != 2) return "PNG tRNS length wrong";
      key.gray = LoadBigEndian16(data.data());
      key.present = true;
      return nullptr;
    case PngColorType::kTruecolor:
      if (data.size() != 6) return "PNG tRNS length wrong";
      key.r = LoadBigEndian16(data.data());
      key.g = LoadBigEndian16(data.data() + 2);
      key.b = LoadBigEndian16(data.data() + 4);
      key.present = true;
      return nullptr;
    case PngColorType::kIndexed:
      if (data.size() > 256) return "PNG tRNS length wrong";
      // Alphas beyond the PLTE entries add black entries.
      if (data.size() > palette.size()) palette.resize(data.size(), PaletteEntry{0, 0, 0, 255});
      for (size_t i = 0; i < data.size(); ++i) palette[i].a = data[i];
      return nullptr;
    case PngColorType::kGrayAlpha:
    case PngColorType::kTruecolorAlpha:
      return "PNG tRNS in an image with alpha";
  }
  return "PNG tRNS length wrong";
}

const char* CheckIend(std::span<const uint8_t> data) {
  return data.empty() ? nullptr : "PNG IEND with data";
}

namespace {

// The chunks in order, from any reader that yields them as PngChunkReader
// does and says what becomes of the IDAT chunks (Keep: of the run that
// carries the stream; Skip: any other).
template <class Reader>
Result<PngContainer> ReadChunks(Reader& reader, PngContainer& out) {
  PngChunk chunk;
  if (const char* error = ReadError(reader.Next(chunk))) return Error{error};
  if (chunk.type != kIhdr) return Error{"PNG does not begin with IHDR"};
  if (const char* error = CheckIhdr(chunk.data, out.header)) return Error{error};
  ChunkOrder order(out.header);
  for (;;) {
    if (const char* error = ReadError(reader.Next(chunk))) return Error{error};
    if (const char* error = order.Accept(chunk.type)) return Error{error};
    const char* error = nullptr;
    switch (chunk.type) {
      case kPlte:
        error = CheckPlte(chunk.data, out.header, out.palette);
        break;
      case kTrns:
        error = CheckTrns(chunk.data, out.header, out.palette, out.key);
        break;
      case kIdat:
        error = order.InImageData() ? reader.Keep(chunk, out) : reader.Skip();
        break;
      case kIend:
        if ((error = CheckIend(chunk.data)) == nullptr) return std::move(out);  // nothing after IEND is read
        break;
      default:
        break;  // ancillary or unknown: its CRC was verified, its data are not used
    }
    if (error != nullptr) return Error{error};
  }
}

// PngChunkReader over a file in memory: every CRC checked as it is read.
struct MemoryChunks {
  PngChunkReader reader;
  PngChunkReader::Status Next(PngChunk& chunk) { return reader.Next(chunk); }
  const char* Keep(const PngChunk& chunk, PngContainer& out) {
    if (!chunk.data.empty()) out.image_data.push_back(chunk.data);
    return nullptr;
  }
  const char* Skip() { return nullptr; }
};

// The chunks of a file read as they are walked. An IDAT chunk is handed on
// with its framing only; its CRC is read with the next chunk's header, and
// its payload read and checked at once only when it is skipped.
class FileChunks {
 public:
  FileChunks(const File& file, uint64_t size, std::vector<PngIdatChunk>& idat)
      : file_(file), size_(size), idat_(idat) {}

  PngChunkReader::Status Next(PngChunk& chunk) {
    using Status = PngChunkReader::Status;
    if (pos_ >= size_) return Status::kEndOfFile;
    const uint64_t left = size_ - pos_;
    if (left < 12) return Status::kTruncated;
    uint8_t head[12];
    // The IDAT payload before has its CRC just before this header.
    const size_t back = crc_pending_ ? 4 : 0;
    if (!file_.ReadAt(pos_ - back, head, 8 + back)) return Status::kTruncated;
    if (crc_pending_) idat_.back().crc = LoadBigEndian32(head);
    crc_pending_ = false;
    const uint8_t* p = head + back;
    const uint32_t length = LoadBigEndian32(p);
    if (length > 0x7FFFFFFFu) return Status::kBadLength;
    if (length > left - 12) return Status::kTruncated;
    chunk.type = LoadBigEndian32(p + 4);
    std::memcpy(type_, p + 4, 4);
    const uint64_t data = pos_ + 8;
    pos_ += uint64_t{length} + 12;
    if (chunk.type == kIdat && length > 0) {
      idat_.push_back({data, length, 0});
      crc_pending_ = true;
      deferred_ = true;
      chunk.data = {};
      return Status::kChunk;
    }
    deferred_ = false;
    if (!AllocationFits(uint64_t{length} + 4)) return Status::kTruncated;
    data_.resize(size_t{length} + 4);
    if (!file_.ReadAt(data, data_.data(), data_.size())) return Status::kTruncated;
    uint32_t crc = libdeflate_crc32(0, type_, 4);
    crc = libdeflate_crc32(crc, data_.data(), length);
    if (crc != LoadBigEndian32(data_.data() + length)) return Status::kCrcMismatch;
    chunk.data = std::span<const uint8_t>(data_.data(), length);
    return Status::kChunk;
  }

  const char* Keep(const PngChunk&, PngContainer&) { return nullptr; }

  // An IDAT chunk after the run: read and checked now, in bounded pieces.
  const char* Skip() {
    if (!deferred_) return nullptr;
    deferred_ = false;
    const PngIdatChunk c = idat_.back();
    idat_.pop_back();
    crc_pending_ = false;
    constexpr size_t kStep = size_t{1} << 20;
    std::vector<uint8_t> piece(std::min<size_t>(kStep, size_t{c.length} + 4));
    uint32_t crc = libdeflate_crc32(0, type_, 4);
    for (uint64_t at = 0; at < c.length;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kStep, c.length - at));
      if (!file_.ReadAt(c.offset + at, piece.data(), n)) return ReadError(PngChunkReader::Status::kTruncated);
      crc = libdeflate_crc32(crc, piece.data(), n);
      at += n;
    }
    if (!file_.ReadAt(c.offset + c.length, piece.data(), 4)) {
      return ReadError(PngChunkReader::Status::kTruncated);
    }
    return crc == LoadBigEndian32(piece.data()) ? nullptr
                                                : ReadError(PngChunkReader::Status::kCrcMismatch);
  }

 private:
  const File& file_;
  const uint64_t size_;
  std::vector<PngIdatChunk>& idat_;
  uint64_t pos_ = 8;
  bool crc_pending_ = false;
  bool deferred_ = false;  // the last chunk is an IDAT chunk whose payload is unread
  uint8_t type_[4] = {};
  std::vector<uint8_t> data_;
};

}  // namespace

Result<PngContainer> ReadPngContainer(std::span<const uint8_t> file) {
  if (!HasPngSignature(file)) return Error{"not a PNG signature"};
  MemoryChunks chunks{PngChunkReader(file)};
  PngContainer out;
  return ReadChunks(chunks, out);
}

Result<PngContainer> WalkPngFile(const File& file, uint64_t size, std::vector<PngIdatChunk>& idat) {
  uint8_t signature[8];
  if (size < sizeof signature || !file.ReadAt(0, signature, sizeof signature) ||
      !HasPngSignature(signature)) {
    return Error{"not a PNG signature"};
  }
  idat.clear();
  FileChunks chunks(file, size, idat);
  PngContainer out;
  return ReadChunks(chunks, out);
}

}  // namespace r1k
