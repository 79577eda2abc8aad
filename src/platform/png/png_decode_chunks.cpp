#include "png_decode_chunks.h"

#include "png_chunk_reader.h"

namespace r1k {
namespace {

constexpr uint32_t kIhdr = ChunkType("IHDR");
constexpr uint32_t kPlte = ChunkType("PLTE");
constexpr uint32_t kTrns = ChunkType("tRNS");
constexpr uint32_t kIdat = ChunkType("IDAT");
constexpr uint32_t kIend = ChunkType("IEND");

uint16_t LoadBigEndian16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Where the walk stands relative to the image data.
enum class Stage { kBeforeImageData, kInImageData, kAfterImageData };

}  // namespace

bool CheckPlte(std::span<const uint8_t> data, const PngHeader& header,
               std::vector<PaletteEntry>& palette) {
  if (header.color == PngColorType::kGray || header.color == PngColorType::kGrayAlpha) {
    return false;
  }
  const size_t entries = data.size() / 3;
  if (data.size() % 3 != 0 || entries == 0 || entries > 256) return false;
  if (header.color != PngColorType::kIndexed) return true;  // a suggestion only
  if (entries > (size_t{1} << header.depth)) return false;
  palette.resize(entries);
  for (size_t i = 0; i < entries; ++i) {
    palette[i] = {data[3 * i], data[3 * i + 1], data[3 * i + 2], 255};
  }
  return true;
}

bool CheckTrns(std::span<const uint8_t> data, const PngHeader& header,
               std::vector<PaletteEntry>& palette, PngColorKey& key) {
  switch (header.color) {
    case PngColorType::kGray:
      if (data.size() != 2) return false;
      key.gray = LoadBigEndian16(data.data());
      key.present = true;
      return true;
    case PngColorType::kTruecolor:
      if (data.size() != 6) return false;
      key.r = LoadBigEndian16(data.data());
      key.g = LoadBigEndian16(data.data() + 2);
      key.b = LoadBigEndian16(data.data() + 4);
      key.present = true;
      return true;
    case PngColorType::kIndexed:
      if (data.size() > 256) return false;
      // Alphas beyond the PLTE entries add black entries.
      if (data.size() > palette.size()) palette.resize(data.size(), PaletteEntry{0, 0, 0, 255});
      for (size_t i = 0; i < data.size(); ++i) palette[i].a = data[i];
      return true;
    case PngColorType::kGrayAlpha:
    case PngColorType::kTruecolorAlpha:
      return false;  // the image has its own alpha
  }
  return false;
}

bool CheckIend(std::span<const uint8_t> data) { return data.empty(); }

Result<PngContainer> ReadPngContainer(std::span<const uint8_t> file) {
  if (!HasPngSignature(file)) return Error{"not a PNG signature"};
  PngChunkReader reader(file);
  PngChunk chunk;
  PngContainer out;
  if (reader.Next(chunk) != PngChunkReader::Status::kChunk || chunk.type != kIhdr) {
    return Error{"PNG does not begin with IHDR"};
  }
  if (!CheckIhdr(chunk.data, out.header)) return Error{"invalid PNG IHDR"};
  const bool indexed = out.header.color == PngColorType::kIndexed;
  Stage stage = Stage::kBeforeImageData;
  bool seen_plte = false, seen_trns = false;
  for (;;) {
    switch (reader.Next(chunk)) {
      case PngChunkReader::Status::kChunk: break;
      case PngChunkReader::Status::kEndOfFile: return Error{"PNG ends before IEND"};
      case PngChunkReader::Status::kBroken: return Error{"PNG chunk truncated or CRC mismatch"};
    }
    if (stage == Stage::kInImageData && chunk.type != kIdat) stage = Stage::kAfterImageData;
    switch (chunk.type) {
      case kIhdr:
        return Error{"second PNG IHDR"};
      case kPlte:
        if (stage != Stage::kBeforeImageData || seen_plte || seen_trns) {
          return Error{"PNG PLTE out of order"};
        }
        if (!CheckPlte(chunk.data, out.header, out.palette)) return Error{"invalid PNG PLTE"};
        seen_plte = true;
        break;
      case kTrns:
        if (stage != Stage::kBeforeImageData || seen_trns || (indexed && !seen_plte)) {
          return Error{"PNG tRNS out of order"};
        }
        if (!CheckTrns(chunk.data, out.header, out.palette, out.key)) {
          return Error{"invalid PNG tRNS"};
        }
        seen_trns = true;
        break;
      case kIdat:
        if (stage == Stage::kBeforeImageData) {
          if (indexed && !seen_plte) return Error{"PNG image data before PLTE"};
          stage = Stage::kInImageData;
        }
        // IDAT chunks after the first run are skipped: the stream must be
        // complete within that run.
        if (stage == Stage::kInImageData && !chunk.data.empty()) {
          out.image_data.push_back(chunk.data);
        }
        break;
      case kIend:
        if (stage == Stage::kBeforeImageData) return Error{"PNG without image data"};
        if (!CheckIend(chunk.data)) return Error{"PNG IEND with data"};
        return out;
      default:
        break;  // ancillary or unknown: its CRC was verified, its data are not used
    }
  }
}

}  // namespace r1k
