#include "jpeg_encode_pipeline.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "jpeg_bit_writer.h"
#include "jpeg_encode_coefficients.h"
#include "jpeg_encode_samples.h"
#include "jpeg_encode_segments.h"
#include "jpeg_fdct.h"
#include "jpeg_huffman_encode.h"
#include "jpeg_tables.h"
#include "platform/system/parallel.h"

namespace r1k::jpeg_enc {
namespace {

constexpr uint32_t kMaxDimension = 65535;
// More bands than workers, so that bands of uneven cost even out.
constexpr size_t kBandsPerWorker = 4;

struct Tables {
  Quantiser lumaQuant = MakeQuantiser(kLumaQuant);
  Quantiser chromaQuant = MakeQuantiser(kChromaQuant);
  HuffmanCodes lumaDc = BuildHuffmanCodes(kLumaDcTable);
  HuffmanCodes lumaAc = BuildHuffmanCodes(kLumaAcTable);
  HuffmanCodes chromaDc = BuildHuffmanCodes(kChromaDcTable);
  HuffmanCodes chromaAc = BuildHuffmanCodes(kChromaAcTable);
};

const Tables& TheTables() {
  static const Tables tables;
  return tables;
}

// Y, Cb and Cr coders with their predictors at 0.
std::array<ComponentCoder, 3> StartCoders() {
  const Tables& t = TheTables();
  return {ComponentCoder{&t.lumaDc, &t.lumaAc}, ComponentCoder{&t.chromaDc, &t.chromaAc},
          ComponentCoder{&t.chromaDc, &t.chromaAc}};
}

// The component of each block of an MCU: four Y, then Cb, then Cr.
int ComponentOf(const McuGeometry& g, size_t blockInMcu) {
  static constexpr int kColour[6] = {0, 0, 0, 0, 1, 2};
  return g.grey ? 0 : kColour[blockInMcu];
}

// A run of MCU rows coded on its own. Only the DC differences of its first
// MCU depend on what comes before, so that MCU is kept aside and coded once
// the predictors left by the bands before are known; the rest of the band
// is coded here with predictors that start from that MCU.
struct Band {
  uint32_t firstRow = 0;
  uint32_t endRow = 0;
  int16_t firstMcu[6][64] = {};
  uint64_t firstMasks[6] = {};
  int32_t lastDc[3] = {};  // the predictors the band leaves behind
  BitBuffer bits;
  bool failed = false;
};

// MCUs transformed at a time before they are coded: few, so that a worker's
// coefficients stay in cache and take little fresh memory.
constexpr uint32_t kMcusPerChunk = 8;

void CodeBand(const LineInput& input, const McuGeometry& g, Band& band) {
  const Tables& t = TheTables();
  SampleStrip strip(g, ConvertsThroughRgba16(input));
  std::vector<int16_t> coefficients(size_t{kMcusPerChunk} * g.blocksPerMcu * 64);
  std::vector<uint64_t> masks(size_t{kMcusPerChunk} * g.blocksPerMcu);
  std::array<ComponentCoder, 3> coders = StartCoders();
  for (uint32_t row = band.firstRow; row < band.endRow; ++row) {
    FillStrip(input, g, row, strip);
    for (uint32_t col = 0; col < g.mcuCols; col += kMcusPerChunk) {
      const uint32_t end = std::min(col + kMcusPerChunk, g.mcuCols);
      TransformMcus(strip, g, t.lumaQuant, t.chromaQuant, col, end, coefficients.data(),
                    masks.data());
      const size_t blocks = size_t{end - col} * g.blocksPerMcu;
      size_t block = 0;
      if (row == band.firstRow && col == 0) {
        for (; block < g.blocksPerMcu; ++block) {
          std::copy_n(&coefficients[64 * block], 64, band.firstMcu[block]);
          band.firstMasks[block] = masks[block];
          coders[ComponentOf(g, block)].dcPredictor = coefficients[64 * block];
        }
      }
      for (; block < blocks; ++block) {
        EncodeBlock(&coefficients[64 * block], masks[block],
                    coders[ComponentOf(g, block % g.blocksPerMcu)], band.bits);
      }
    }
  }
  for (int c = 0; c < 3; ++c) band.lastDc[c] = coders[c].dcPredictor;
}

// Splits the MCU rows into bands and codes them on up to `workers` threads.
// False when memory ran out.
bool CodeBands(const LineInput& input, const McuGeometry& g, unsigned workers,
               std::vector<Band>& bands) {
  const size_t count =
      workers <= 1 ? 1 : std::min<size_t>(g.mcuRows, size_t{workers} * kBandsPerWorker);
  bands.resize(count);
  for (size_t b = 0; b < count; ++b) {
    bands[b].firstRow = static_cast<uint32_t>(g.mcuRows * b / count);
    bands[b].endRow = static_cast<uint32_t>(g.mcuRows * (b + 1) / count);
  }
  auto code = [&](size_t b) {
    try {
      CodeBand(input, g, bands[b]);
    } catch (const std::bad_alloc&) {
      bands[b].failed = true;
    }
  };
  if (count == 1) {
    code(0);
  } else {
    ParallelFor(count, workers, code);
  }
  return std::none_of(bands.begin(), bands.end(), [](const Band& b) { return b.failed; });
}

// Joins the bands into the entropy-coded data, in order.
void WriteBands(const McuGeometry& g, const std::vector<Band>& bands, BufferedOutput& out) {
  std::array<ComponentCoder, 3> coders = StartCoders();
  BitWriter bits(out);
  for (const Band& band : bands) {
    if (out.Failed()) return;
    for (uint32_t block = 0; block < g.blocksPerMcu; ++block) {
      EncodeBlock(band.firstMcu[block], band.firstMasks[block], coders[ComponentOf(g, block)],
                  bits);
    }
    bits.Append(band.bits);
    for (int c = 0; c < 3; ++c) coders[c].dcPredictor = band.lastDc[c];
  }
  bits.Finish();
}

bool Encode(const LineInput& input, const McuGeometry& geometry, ByteSink& sink,
            unsigned workers) {
  if (geometry.width > kMaxDimension || geometry.height > kMaxDimension) return false;
  if (workers == 0) workers = LogicalProcessorCount();
  try {
    std::vector<Band> bands;
    if (geometry.mcuRows != 0 && !CodeBands(input, geometry, workers, bands)) return false;
    BufferedOutput out(sink);
    WriteHeaders(out, geometry.width, geometry.height, geometry.grey);
    WriteBands(geometry, bands, out);
    WriteEndOfImage(out);
    out.Flush();
    return !out.Failed();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

bool EncodeJpegWithWorkers(const Image& image, ByteSink& sink, unsigned workers) {
  if (!SamplesMatchDimensions(image)) return false;
  return Encode(LineInput{&image, nullptr}, GeometryOf(image), sink, workers);
}

bool EncodeJpegLinesWithWorkers(const PlaneLineSource& lines, ByteSink& sink, unsigned workers) {
  if (lines.PlaneCount() != 1 && lines.PlaneCount() != 3) return false;
  return Encode(LineInput{nullptr, &lines}, GeometryOf(lines), sink, workers);
}

}  // namespace r1k::jpeg_enc
