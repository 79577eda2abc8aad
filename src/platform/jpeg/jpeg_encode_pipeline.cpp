#include "jpeg_encode_pipeline.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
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
// Blocks to code per worker when the encoder chooses: each costs some
// microseconds (with the second pass of the lines it takes), while a worker
// costs a wake-up and the result's lines crossing to its core. The
// program's result, 1000 pixels wide, takes about 4 for colour.
constexpr uint64_t kBlocksPerWorker = 4096;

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

// Splits the MCU rows into bands: one for a single worker, else about
// kBandsPerWorker per worker.
std::vector<Band> SplitIntoBands(const McuGeometry& g, unsigned workers) {
  const size_t count =
      workers <= 1 ? 1 : std::min<size_t>(g.mcuRows, size_t{workers} * kBandsPerWorker);
  std::vector<Band> bands(count);
  for (size_t b = 0; b < count; ++b) {
    bands[b].firstRow = static_cast<uint32_t>(g.mcuRows * b / count);
    bands[b].endRow = static_cast<uint32_t>(g.mcuRows * (b + 1) / count);
  }
  return bands;
}

// Joins the bands into the entropy-coded data, in order.
class BandJoiner {
 public:
  BandJoiner(const McuGeometry& g, BufferedOutput& out)
      : g_(g), coders_(StartCoders()), bits_(out) {}

  void Add(const Band& band) {
    for (uint32_t block = 0; block < g_.blocksPerMcu; ++block) {
      EncodeBlock(band.firstMcu[block], band.firstMasks[block], coders_[ComponentOf(g_, block)],
                  bits_);
    }
    bits_.Append(band.bits);
    for (int c = 0; c < 3; ++c) coders_[c].dcPredictor = band.lastDc[c];
  }
  void Finish() { bits_.Finish(); }

 private:
  const McuGeometry& g_;
  std::array<ComponentCoder, 3> coders_;
  BitWriter bits_;
};

// The bands coded on the workers while one of them (the caller, as a rule)
// opens the output, writes the headers and then each band as soon as it and
// those before it are coded, so that opening and writing overlap the
// coding. Each band is coded by whoever claims it first; the writer claims
// the next one itself rather than wait for it, so the run also completes on
// one thread alone.
class BandRun {
 public:
  BandRun(const LineInput& input, const McuGeometry& g, unsigned workers, const SinkOpener& open)
      : input_(input), g_(g), open_(open), bands_(SplitIntoBands(g, workers)),
        state_(bands_.size()) {}

  bool Run(unsigned workers) {
    ParallelFor(bands_.size() + 1, workers, [this](size_t i) {
      if (i == 0) {
        ok_ = Write();
        abandoned_.store(true);  // a failed writer leaves the rest uncoded
      } else if (!abandoned_.load()) {
        Claim(i - 1);
      }
    });
    return ok_;
  }

 private:
  enum : uint8_t { kUnclaimed, kClaimed, kCoded, kFailed };

  // Codes band b unless another thread claimed it first; true when this
  // thread coded it.
  bool Claim(size_t b) {
    uint8_t expected = kUnclaimed;
    if (!state_[b].compare_exchange_strong(expected, kClaimed)) return false;
    uint8_t result = kCoded;
    try {
      CodeBand(input_, g_, bands_[b]);
    } catch (const std::bad_alloc&) {
      result = kFailed;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      state_[b].store(result);
    }
    coded_.notify_all();
    return true;
  }

  uint8_t WaitFor(size_t b) {
    if (Claim(b)) return state_[b].load();
    std::unique_lock<std::mutex> lock(mutex_);
    coded_.wait(lock, [&] { return state_[b].load() >= kCoded; });
    return state_[b].load();
  }

  bool Write() {
    ByteSink* sink = open_();
    if (sink == nullptr) return false;
    try {
      BufferedOutput out(*sink);
      WriteHeaders(out, g_.width, g_.height, g_.grey);
      if (g_.mcuRows != 0) {
        BandJoiner joiner(g_, out);
        for (size_t b = 0; b < bands_.size(); ++b) {
          if (WaitFor(b) != kCoded) return false;
          if (out.Failed()) return false;
          joiner.Add(bands_[b]);
          bands_[b].bits = BitBuffer{};  // written: its memory can go
        }
        joiner.Finish();
      }
      WriteEndOfImage(out);
      out.Flush();
      return !out.Failed();
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  const LineInput& input_;
  const McuGeometry& g_;
  const SinkOpener& open_;
  std::vector<Band> bands_;
  std::vector<std::atomic<uint8_t>> state_;
  std::mutex mutex_;
  std::condition_variable coded_;
  std::atomic<bool> abandoned_{false};
  bool ok_ = false;
};

// `readable`: the input holds what its geometry says.
bool Encode(const LineInput& input, bool readable, const McuGeometry& geometry,
            const SinkOpener& open, unsigned workers) {
  if (!readable || geometry.width > kMaxDimension || geometry.height > kMaxDimension) {
    open();  // the output is made, and nothing written into it
    return false;
  }
  if (workers == 0) {
    const uint64_t blocks = uint64_t{geometry.mcuCols} * geometry.mcuRows * geometry.blocksPerMcu;
    workers = static_cast<unsigned>(
        std::clamp<uint64_t>(blocks / kBlocksPerWorker, 1, LogicalProcessorCount()));
  }
  try {
    BandRun run(input, geometry, workers, open);
    return run.Run(geometry.mcuRows == 0 ? 1 : workers);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

bool EncodeJpegWithWorkers(const Image& image, const SinkOpener& open, unsigned workers) {
  return Encode(LineInput{&image, nullptr}, SamplesMatchDimensions(image), GeometryOf(image), open,
                workers);
}

bool EncodeJpegWithWorkers(const Image& image, ByteSink& sink, unsigned workers) {
  return EncodeJpegWithWorkers(image, [&sink] { return &sink; }, workers);
}

bool EncodeJpegLinesWithWorkers(const PlaneLineSource& lines, const SinkOpener& open,
                                unsigned workers) {
  const bool planar = lines.PlaneCount() == 1 || lines.PlaneCount() == 3;
  return Encode(LineInput{nullptr, &lines}, planar, GeometryOf(lines), open, workers);
}

bool EncodeJpegLinesWithWorkers(const PlaneLineSource& lines, ByteSink& sink, unsigned workers) {
  return EncodeJpegLinesWithWorkers(lines, [&sink] { return &sink; }, workers);
}

}  // namespace r1k::jpeg_enc
