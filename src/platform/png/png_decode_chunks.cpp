#include "png_decode_chunks.h"

#include "png_chunk_reader.h"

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

Result<PngContainer> ReadPngContainer(std::span<const uint8_t> file) {
  if (!HasPngSignature(file)) return Error{"not a PNG signature"};
  PngChunkReader reader(file);
  PngChunk chunk;
  PngContainer out;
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
        if (order.InImageData() && !chunk.data.empty()) out.image_data.push_back(chunk.data);
        break;
      case kIend:
        if ((error = CheckIend(chunk.data)) == nullptr) return out;  // nothing after IEND is read
        break;
      default:
        break;  // ancillary or unknown: its CRC was verified, its data are not used
    }
    if (error != nullptr) return Error{error};
  }
}

}  // namespace r1k
