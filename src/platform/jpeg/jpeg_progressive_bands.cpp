#include "jpeg_progressive_bands.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "jpeg_decode_scan.h"
#include "jpeg_progressive_blocks.h"

namespace r1k::jpeg_dec {
namespace {

// Blocks a band holds at least (whole MCU rows), so that a cursor's turn
// over a band is worth its start.
constexpr uint64_t kMinBandBlocks = 2048;

// How the frame is cut into bands: `mcuRows` MCU rows each, which are
// `rows[c]` block rows of component c (the last band may have fewer). A
// one-component scan covers only the blocks that hold samples (blocksWide
// x blocksHigh), an interleaved one the MCUs' padding blocks too; in a
// band's memory each component's rows are gridWide blocks apart either way.
struct BandLayout {
  uint32_t mcuRows = 1;
  uint32_t count = 0;
  std::array<uint32_t, kMaxComponents> rows{};
  std::array<size_t, kMaxComponents> offset{};  // first block of each component
  size_t blocks = 0;

  BandLayout(const Frame& frame) {
    uint64_t perMcuRow = 0;
    for (int c = 0; c < frame.count; ++c)
      perMcuRow += uint64_t{frame.comps[c].gridWide} * frame.comps[c].v;
    mcuRows = static_cast<uint32_t>(
        std::clamp<uint64_t>((kMinBandBlocks + perMcuRow - 1) / perMcuRow, 1, frame.mcusHigh));
    count = (frame.mcusHigh + mcuRows - 1) / mcuRows;
    for (int c = 0; c < frame.count; ++c) {
      rows[c] = frame.comps[c].v * mcuRows;
      offset[c] = blocks;
      blocks += size_t{frame.comps[c].gridWide} * rows[c];
    }
  }
};

// The coefficients of one band, zero before its first scan.
struct BandMemory {
  explicit BandMemory(const BandLayout& layout)
      : coef(layout.blocks * 64), nonZero(layout.blocks) {}
  void Clear() {
    std::fill(coef.begin(), coef.end(), int16_t{0});
    std::fill(nonZero.begin(), nonZero.end(), uint64_t{0});
  }
  std::vector<int16_t> coef;
  std::vector<uint64_t> nonZero;  // see CoefficientStore
};

// One scan's place in the frame, kept between bands.
class ScanCursor {
 public:
  ScanCursor(std::span<const uint8_t> file, const Frame& frame, const RecordedScan& scan,
             const BandLayout& layout)
      : file_(file),
        frame_(frame),
        scan_(scan),
        layout_(layout),
        geometry_(GeometryOf(frame, scan.header)),
        state_{BitReader(file.data(), file.size(), scan.start)},
        restarts_(scan.restartInterval, geometry_.mcuCount()) {}

  // Decodes the scan's part of band `band` into its memory.
  bool Advance(uint32_t band, BandMemory& memory) {
    // The reader and the counts work as locals, which the compiler can
    // keep in registers.
    ScanState st = state_;
    RestartTracker restarts = restarts_;
    const bool ok = scan_.header.ss == 0 ? AdvanceDc(band, memory, st, restarts)
                                         : AdvanceAc(band, memory, st, restarts);
    state_ = st;
    restarts_ = restarts;
    return ok;
  }

 private:
  // The rows of the scan's own grid (MCU rows, or block rows of its one
  // component) that band `band` holds: [first, end).
  void RowsOf(uint32_t band, uint32_t& first, uint32_t& end) const {
    const uint32_t perBand =
        geometry_.interleaved ? layout_.mcuRows : layout_.rows[scan_.header.comp[0]];
    first = band * perBand;
    end = std::min(first + perBand, geometry_.mcusHigh);
  }

  // As the whole-image DC scan, over the band's rows.
  bool AdvanceDc(uint32_t band, BandMemory& memory, ScanState& st, RestartTracker& restarts) {
    const ScanHeader& scan = scan_.header;
    uint32_t first, end;
    RowsOf(band, first, end);
    const bool refine = scan.ah != 0;
    for (uint32_t my = first; my < end; ++my) {
      for (uint32_t mx = 0; mx < geometry_.mcusWide; ++mx) {
        for (int i = 0; i < scan.count; ++i) {
          const int ci = scan.comp[i];
          const Component& c = frame_.comps[ci];
          const uint32_t h = geometry_.interleaved ? c.h : 1;
          const uint32_t v = geometry_.interleaved ? c.v : 1;
          int16_t* grid = memory.coef.data() + layout_.offset[ci] * 64;
          for (uint32_t by = 0; by < v; ++by) {
            for (uint32_t bx = 0; bx < h; ++bx) {
              int16_t* block = grid + (size_t{(my - first) * v + by} * c.gridWide + mx * h + bx) * 64;
              if (refine)
                DecodeDcRefine(st, scan.al, block);
              else if (!DecodeDcFirst(st, *scan_.dc[i], st.predictor[i], scan.al, block))
                return false;
            }
          }
        }
        bool reset;
        if (!restarts.AfterMcu(file_, st.reader, reset)) return false;
        if (reset) st.predictor.fill(0);
      }
      if (st.reader.Overrun()) return false;
    }
    return true;
  }

  // As the whole-image AC scan, over the band's block rows; an end-of-band
  // run goes on into the next band.
  bool AdvanceAc(uint32_t band, BandMemory& memory, ScanState& st, RestartTracker& restarts) {
    const ScanHeader& scan = scan_.header;
    const int ci = scan.comp[0];
    const Component& c = frame_.comps[ci];
    uint32_t first, end;
    RowsOf(band, first, end);
    int16_t* grid = memory.coef.data() + layout_.offset[ci] * 64;
    uint64_t* nonZero = memory.nonZero.data() + layout_.offset[ci];
    const HuffmanTable& ac = *scan_.ac[0];
    const bool refine = scan.ah != 0;
    for (uint32_t by = first; by < end; ++by) {
      const size_t rowIndex = size_t{by - first} * c.gridWide;
      for (uint32_t bx = 0; bx < geometry_.mcusWide;) {
        uint64_t count = 1;
        if (st.eobRun > 0) {
          count = std::min<uint64_t>({st.eobRun, geometry_.mcusWide - bx, restarts.UntilRestart()});
          if (refine) RefineRun(st, grid, nonZero, rowIndex + bx, count, scan.ss, scan.se, scan.al);
          st.eobRun -= static_cast<uint32_t>(count);
        } else {
          const size_t index = rowIndex + bx;
          const bool ok =
              refine ? DecodeAcRefine(st, ac, scan.ss, scan.se, scan.al, grid + index * 64, nonZero[index])
                     : DecodeAcFirst(st, ac, scan.ss, scan.se, scan.al, grid + index * 64, nonZero[index]);
          if (!ok) return false;
        }
        bx += static_cast<uint32_t>(count);
        bool reset;
        if (!restarts.AfterMcu(file_, st.reader, reset, count)) return false;
        if (reset) st.eobRun = 0;
      }
      if (st.reader.Overrun()) return false;
    }
    return true;
  }

  std::span<const uint8_t> file_;
  const Frame& frame_;
  const RecordedScan& scan_;
  const BandLayout& layout_;
  ScanGeometry geometry_;
  ScanState state_;
  RestartTracker restarts_;
};

// The frame's decode: the cursors, the bands' memory and the step that
// turns a finished band into samples.
class BandDecoder {
 public:
  BandDecoder(std::span<const uint8_t> file, const Frame& frame, std::span<const RecordedScan> scans,
              const std::array<IdctTable, kMaxComponents>& idct, SampleOutput& output)
      : frame_(frame), idct_(idct), output_(output), layout_(frame) {
    cursors_.reserve(scans.size());
    for (const RecordedScan& scan : scans) cursors_.emplace_back(file, frame, scan, layout_);
    if (output_.sink != nullptr)
      for (int c = 0; c < frame.count; ++c)
        stripBytes_ = std::max(stripBytes_, StripBytes((*output_.planes)[c]));
  }

  // Every band through every scan in turn, on this thread, in one band's
  // memory.
  bool RunSerial() {
    for (int c = 0; c < frame_.count; ++c) AllocatePlaneFor(output_, c);
    BandMemory memory(layout_);
    std::vector<uint8_t> strip(stripBytes_);
    for (uint32_t band = 0; band < layout_.count; ++band) {
      for (ScanCursor& cursor : cursors_)
        if (!cursor.Advance(band, memory)) return false;
      Emit(band, memory, strip.data());
      memory.Clear();
    }
    return true;
  }

 private:
  // The band's samples, component by component, block row by block row.
  void Emit(uint32_t band, const BandMemory& memory, uint8_t* strip) {
    for (int c = 0; c < frame_.count; ++c) {
      const Component& comp = frame_.comps[c];
      const int16_t* blocks = memory.coef.data() + layout_.offset[c] * 64;
      for (uint32_t r = 0; r < layout_.rows[c]; ++r) {
        const uint32_t row = band * layout_.rows[c] + r;
        if (row >= comp.blocksHigh) break;
        EmitBlockRow(blocks + size_t{r} * comp.gridWide * 64, comp.blocksWide, row, idct_[c], c,
                     output_, strip);
      }
    }
  }

  const Frame& frame_;
  const std::array<IdctTable, kMaxComponents>& idct_;
  SampleOutput& output_;
  BandLayout layout_;
  std::vector<ScanCursor> cursors_;
  size_t stripBytes_ = 0;
};

}  // namespace

bool DecodeProgressiveBands(std::span<const uint8_t> file, const Frame& frame,
                            std::span<const RecordedScan> scans,
                            const std::array<IdctTable, kMaxComponents>& idct, SampleOutput& output,
                            unsigned workers) {
  (void)workers;
  BandDecoder decoder(file, frame, scans, idct, output);
  return decoder.RunSerial();
}

}  // namespace r1k::jpeg_dec
