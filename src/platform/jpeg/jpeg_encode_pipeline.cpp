#include "jpeg_encode_pipeline.h"

#include <algorithm>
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
// Coefficients are held for this many bytes of MCU rows at a time.
constexpr size_t kChunkBytes = size_t{8} << 20;

struct Tables {
  Quantiser lumaQuant = MakeQuantiser(kLumaQuant);
  Quantiser chromaQuant = MakeQuantiser(kChromaQuant);
  HuffmanCodes lumaDc = BuildHuffmanCodes(kLumaDcSpec);
  HuffmanCodes lumaAc = BuildHuffmanCodes(kLumaAcSpec);
  HuffmanCodes chromaDc = BuildHuffmanCodes(kChromaDcSpec);
  HuffmanCodes chromaAc = BuildHuffmanCodes(kChromaAcSpec);
};

const Tables& TheTables() {
  static const Tables tables;
  return tables;
}

// Quantised blocks of up to `capacity` MCU rows.
struct CoefficientChunk {
  CoefficientChunk(const McuGeometry& g, uint32_t capacity)
      : blocksPerRow(g.BlocksPerMcuRow()),
        coefficients(blocksPerRow * capacity * 64),
        acMasks(blocksPerRow * capacity) {}
  int16_t* RowCoefficients(uint32_t i) { return coefficients.data() + i * blocksPerRow * 64; }
  uint64_t* RowMasks(uint32_t i) { return acMasks.data() + i * blocksPerRow; }

  size_t blocksPerRow;
  std::vector<int16_t> coefficients;
  std::vector<uint64_t> acMasks;
};

uint32_t RowsPerChunk(const McuGeometry& g) {
  const size_t rowBytes = g.BlocksPerMcuRow() * (64 * sizeof(int16_t) + sizeof(uint64_t));
  const size_t rows = std::max<size_t>(1, kChunkBytes / std::max<size_t>(rowBytes, 1));
  return static_cast<uint32_t>(std::min<size_t>(rows, g.mcuRows));
}

// Samples, transform and quantisation of MCU rows [first, first + count),
// split into contiguous bands, one strip each.
void TransformRows(const Image& image, const McuGeometry& g, uint32_t first, uint32_t count,
                   std::vector<SampleStrip>& strips, CoefficientChunk& chunk) {
  const Tables& t = TheTables();
  const size_t bands = std::min<size_t>(strips.size(), count);
  auto band = [&](size_t b) {
    const uint32_t begin = static_cast<uint32_t>(count * b / bands);
    const uint32_t end = static_cast<uint32_t>(count * (b + 1) / bands);
    for (uint32_t i = begin; i < end; ++i) {
      FillStrip(image, g, first + i, strips[b]);
      TransformMcuRow(strips[b], g, t.lumaQuant, t.chromaQuant, chunk.RowCoefficients(i),
                      chunk.RowMasks(i));
    }
  };
  if (bands == 1) {
    band(0);
  } else {
    ParallelFor(bands, static_cast<unsigned>(bands), band);
  }
}

// Huffman codes the chunk's first `count` rows in order.
void CodeRows(const McuGeometry& g, CoefficientChunk& chunk, uint32_t count,
              ComponentCoder coders[3], BitWriter& bits) {
  // Component of each block of an MCU: four Y, then Cb, then Cr.
  static constexpr int kColourComponents[6] = {0, 0, 0, 0, 1, 2};
  for (uint32_t i = 0; i < count; ++i) {
    const int16_t* coefficients = chunk.RowCoefficients(i);
    const uint64_t* masks = chunk.RowMasks(i);
    for (size_t block = 0; block < chunk.blocksPerRow; ++block) {
      const int component = g.grey ? 0 : kColourComponents[block % 6];
      EncodeBlock(coefficients + 64 * block, masks[block], coders[component], bits);
    }
  }
}

void EncodeScan(const Image& image, const McuGeometry& g, unsigned workers,
                BufferedOutput& out) {
  const Tables& t = TheTables();
  ComponentCoder coders[3] = {{&t.lumaDc, &t.lumaAc},
                              {&t.chromaDc, &t.chromaAc},
                              {&t.chromaDc, &t.chromaAc}};
  BitWriter bits(out);
  if (g.mcuRows != 0) {
    const uint32_t chunkRows = RowsPerChunk(g);
    CoefficientChunk chunk(g, chunkRows);
    std::vector<SampleStrip> strips(std::min(workers, chunkRows), SampleStrip(g));
    for (uint32_t first = 0; first < g.mcuRows && !out.Failed(); first += chunkRows) {
      const uint32_t count = std::min(chunkRows, g.mcuRows - first);
      TransformRows(image, g, first, count, strips, chunk);
      CodeRows(g, chunk, count, coders, bits);
    }
  }
  bits.Finish();
}

}  // namespace

bool EncodeJpegWithWorkers(const Image& image, ByteSink& sink, unsigned workers) {
  const McuGeometry geometry = GeometryOf(image);
  if (geometry.width > kMaxDimension || geometry.height > kMaxDimension) return false;
  if (workers == 0) workers = LogicalProcessorCount();
  try {
    BufferedOutput out(sink);
    WriteHeaders(out, geometry.width, geometry.height, geometry.grey);
    EncodeScan(image, geometry, workers, out);
    WriteEndOfImage(out);
    out.Flush();
    return !out.Failed();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace r1k::jpeg_enc
