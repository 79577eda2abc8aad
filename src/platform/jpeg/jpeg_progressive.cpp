/*
 * Decodes the scans of a progressive JPEG into coefficient grids for the whole image and turns the
 * finished grids into samples. The store has to be zeroed before the first scan, and the scans
 * must run in file order, since a refinement builds on the bits of earlier ones.
 * AdvanceProgression checks a scan header against what has been coded so far, and
 * DecodeProgressiveScan then reads its data as DC or AC. Reconstruction only reads the store, so
 * block rows can be handed to several workers.
 */
#include "jpeg_progressive.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <new>
#include <vector>

#include "jpeg_progressive_blocks.h"
#include "platform/system/large_buffer.h"
#include "platform/system/parallel.h"

namespace r1k::jpeg_dec {

void PrepareCoefficientStore(const Frame& frame, CoefficientStore& store) {
  for (int c = 0; c < frame.count; ++c) {
    const Component& comp = frame.comps[c];
    // Sized by the padded grid, not by the visible blocks, because interleaved scans also code the
    // blocks that fill up the last MCUs.
    AssignZeros(store.blocks[c], size_t{comp.gridWide} * comp.gridHigh * 64);
    AssignZeros(store.nonZero[c], size_t{comp.gridWide} * comp.gridHigh);
  }
}

bool AdvanceProgression(const ScanHeader& scan, Progression& progression) {
  for (int i = 0; i < scan.count; ++i) {
    std::array<int8_t, 64>& last = progression.lastAl[scan.comp[i]];
    // A negative entry means not coded yet; AC is refused until the component's DC has had its
    // first scan.
    if (scan.ss > 0 && last[0] < 0) return false;
    for (int k = scan.ss; k <= scan.se; ++k) {
      const int expected = last[k] < 0 ? 0 : last[k];
      // With al 2 stored, the next scan must have ah 2. Once 0 is stored nothing more is accepted,
      // as ah 0 would repeat a first pass.
      if (scan.ah != expected || (scan.ah == 0 && last[k] >= 0)) return false;
    }
    // Written only after the whole band has passed, so a refused band leaves this component's
    // record unchanged.
    for (int k = scan.ss; k <= scan.se; ++k) last[k] = static_cast<int8_t>(scan.al);
  }
  return true;
}

namespace {

// AC scans code one component, block by block; end-of-band runs are taken
// as a whole, up to the end of the block row or of the restart interval.
bool DecodeAcScan(const ScanInput& in, CoefficientStore& store, size_t& end) {
  const ScanHeader& scan = *in.scan;
  const Component& c = in.frame->comps[scan.comp[0]];
  const ScanGeometry g = GeometryOf(*in.frame, scan);
  ScanState st{BitReader(in.file.data(), in.file.size(), in.start)};
  RestartTracker restarts(in.restartInterval, g.mcuCount());
  int16_t* grid = store.blocks[scan.comp[0]].data();
  uint64_t* nonZero = store.nonZero[scan.comp[0]].data();
  const bool first = scan.ah == 0;
  for (uint32_t by = 0; by < g.mcusHigh; ++by) {
    // Rows lie gridWide blocks apart in the store, however many blocks the scan codes in each.
    const size_t rowIndex = size_t{by} * c.gridWide;
    for (uint32_t bx = 0; bx < g.mcusWide;) {
      uint64_t count = 1;
      if (st.eobRun > 0) {
        // A run of 10 with 6 blocks left in the row and a restart farther off takes 6 now and
        // carries 4 into the next row.
        count = std::min<uint64_t>({st.eobRun, g.mcusWide - bx, restarts.UntilRestart()});
        // A first pass can leave these blocks as they are, but in a refinement the run still has
        // to be applied to coefficients found earlier.
        if (!first) RefineRun(st, grid, nonZero, rowIndex + bx, count, scan.ss, scan.se, scan.al);
        st.eobRun -= static_cast<uint32_t>(count);
      } else {
        const size_t index = rowIndex + bx;
        const bool ok =
            first ? DecodeAcFirst(st, *in.ac[0], scan.ss, scan.se, scan.al, grid + index * 64, nonZero[index])
                  : DecodeAcRefine(st, *in.ac[0], scan.ss, scan.se, scan.al, grid + index * 64, nonZero[index]);
        if (!ok) return false;
      }
      bx += static_cast<uint32_t>(count);
      bool reset;
      if (!restarts.AfterMcu(in.file, st.reader, reset, count)) return false;
      // An end-of-band run does not reach across a restart marker.
      if (reset) st.eobRun = 0;
    }
    if (st.reader.Overrun()) return false;
  }
  end = st.reader.position();
  return true;
}

// DC scans, of one component or interleaved.
bool DecodeDcScan(const ScanInput& in, CoefficientStore& store, size_t& end) {
  const Frame& frame = *in.frame;
  const ScanHeader& scan = *in.scan;
  const ScanGeometry g = GeometryOf(frame, scan);
  ScanState st{BitReader(in.file.data(), in.file.size(), in.start)};
  RestartTracker restarts(in.restartInterval, g.mcuCount());
  const bool first = scan.ah == 0;
  for (uint32_t my = 0; my < g.mcusHigh; ++my) {
    for (uint32_t mx = 0; mx < g.mcusWide; ++mx) {
      for (int i = 0; i < scan.count; ++i) {
        const Component& c = frame.comps[scan.comp[i]];
        // Without interleaving an MCU is one block, whatever the component's sampling factors.
        const uint32_t h = g.interleaved ? c.h : 1;
        const uint32_t v = g.interleaved ? c.v : 1;
        int16_t* grid = store.blocks[scan.comp[i]].data();
        for (uint32_t by = 0; by < v; ++by) {
          for (uint32_t bx = 0; bx < h; ++bx) {
            // With h and v 2, my 1, mx 3, by 1 and bx 0 this is block row 3, column 6; in a grid 8
            // blocks wide that is block 30, at coefficient 1920.
            int16_t* block = grid + (size_t{my * v + by} * c.gridWide + mx * h + bx) * 64;
            if (!first)
              DecodeDcRefine(st, scan.al, block);
            else if (!DecodeDcFirst(st, *in.dc[i], st.predictor[i], scan.al, block))
              return false;
          }
        }
      }
      bool reset;
      if (!restarts.AfterMcu(in.file, st.reader, reset)) return false;
      // DC values are coded as differences, and each restart interval starts them from zero again.
      if (reset) st.predictor.fill(0);
    }
    if (st.reader.Overrun()) return false;
  }
  end = st.reader.position();
  return true;
}

}  // namespace

bool DecodeProgressiveScan(const ScanInput& in, CoefficientStore& store, size_t& end) {
  return in.scan->ss == 0 ? DecodeDcScan(in, store, end) : DecodeAcScan(in, store, end);
}

bool EveryComponentCoded(const Frame& frame, const Progression& progression) {
  for (int c = 0; c < frame.count; ++c)
    if (progression.lastAl[c][0] < 0) return false;
  return true;
}

bool ReconstructProgressive(const Frame& frame, const CoefficientStore& store,
                            const std::array<IdctTable, kMaxComponents>& idct,
                            SampleOutput& output, unsigned workers) {
  // Listing the rows of all components together lets workers share them out evenly; rows of
  // padding alone are left out.
  std::vector<std::pair<int, uint32_t>> rows;  // (component, block row)
  for (int c = 0; c < frame.count; ++c)
    for (uint32_t row = 0; row < frame.comps[c].blocksHigh; ++row) rows.emplace_back(c, row);
  std::atomic<bool> ok{true};
  auto store1 = [&](size_t i) {
    const auto [c, row] = rows[i];
    const Component& comp = frame.comps[c];
    const int16_t* blocks = store.blocks[c].data() + size_t{row} * comp.gridWide * 64;
    try {
      // Each call has its own strip, so workers share no scratch memory; without a sink it stays
      // empty.
      std::vector<uint8_t> strip(output.sink != nullptr ? StripBytes((*output.planes)[c]) : 0);
      EmitBlockRow(blocks, comp.blocksWide, row, idct[c], c, output, strip.data());
    } catch (const std::bad_alloc&) {
      // Running out of memory is reported through the shared flag, and the other rows still run.
      ok = false;
    }
  };
  if (workers == 1) {
    for (size_t i = 0; i < rows.size(); ++i) store1(i);
  } else {
    ParallelFor(rows.size(), workers, store1);
  }
  return ok;
}

}  // namespace r1k::jpeg_dec
