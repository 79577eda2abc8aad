#include "jpeg_progressive.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <new>
#include <vector>

#include "platform/system/large_buffer.h"
#include "platform/system/parallel.h"

namespace r1k::jpeg_dec {
namespace {

// Coefficient values are kept modulo 2^16, as in libjpeg's 16-bit blocks.
inline int16_t Wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

struct ScanState {
  BitReader reader;
  uint32_t eobRun = 0;
  std::array<uint16_t, kMaxComponents> predictor{};
};

// G.1.2.1: the DC difference, scaled by the point transform.
inline bool DecodeDcFirst(ScanState& st, const HuffmanTable& dc, uint16_t& predictor, int al,
                          int16_t* block) {
  st.reader.RefillIfBelow(32);
  const int size = DecodeHuffman(st.reader, dc);
  if (size < 0) return false;
  if (size != 0) {
    const int32_t diff = ExtendSign(st.reader.Take(size), size);
    predictor = static_cast<uint16_t>(predictor + static_cast<uint16_t>(diff));
  }
  block[0] = Wrap16(int32_t{predictor} << al);
  return true;
}

// G.1.2.1: one more bit of the DC coefficient.
inline void DecodeDcRefine(ScanState& st, int al, int16_t* block) {
  st.reader.RefillIfBelow(1);
  if (st.reader.Take(1)) block[0] = Wrap16(block[0] | (1 << al));
}

// G.1.2.2: the coefficients Ss..Se of one block, or one block of an
// end-of-band run.
inline bool DecodeAcFirst(ScanState& st, const HuffmanTable& ac, int ss, int se, int al,
                          int16_t* block, uint64_t& nonZero) {
  if (st.eobRun > 0) {
    --st.eobRun;
    return true;
  }
  BitReader& r = st.reader;
  const int32_t scale = int32_t{1} << al;
  for (int k = ss; k <= se;) {
    r.RefillIfBelow(32);
    const HuffmanTable::AcEntry& fast = ac.acFast[r.Peek(kLookBits)];
    if (fast.length != 0) {
      k += fast.run;
      if (k > se) return false;
      r.Skip(fast.length);
      const int16_t v = Wrap16(fast.coef * scale);
      block[kNaturalOrder[k]] = v;
      nonZero |= uint64_t{v != 0} << k;
      ++k;
      continue;
    }
    const int symbol = DecodeHuffman(r, ac);
    if (symbol < 0) return false;
    const int run = symbol >> 4;
    const int size = symbol & 15;
    if (size != 0) {
      k += run;
      if (k > se) return false;
      const int16_t v = Wrap16(ExtendSign(r.Take(size), size) * scale);
      block[kNaturalOrder[k]] = v;
      nonZero |= uint64_t{v != 0} << k;
      ++k;
    } else if (run == 15) {
      k += 16;
      if (k > se + 1) return false;
    } else {
      st.eobRun = (1u << run) - 1;  // this block is the run's first
      if (run != 0) st.eobRun += r.Take(run);
      break;
    }
  }
  return true;
}

// A correction bit for a coefficient that is already non-zero: when set, its
// magnitude grows by 2^Al (unless that bit is already there).
inline void Correct(BitReader& r, int16_t& coef, int32_t p1) {
  r.RefillIfBelow(1);
  if (r.Take(1) && (coef & p1) == 0) coef = Wrap16(coef >= 0 ? coef + p1 : coef - p1);
}

// G.1.2.3: one more bit of the coefficients Ss..Se of one block.
inline bool DecodeAcRefine(ScanState& st, const HuffmanTable& ac, int ss, int se, int al,
                           int16_t* block, uint64_t& nonZero) {
  BitReader& r = st.reader;
  const int32_t p1 = int32_t{1} << al;
  int k = ss;
  if (st.eobRun == 0) {
    for (; k <= se; ++k) {
      r.RefillIfBelow(32);
      const int symbol = DecodeHuffman(r, ac);
      if (symbol < 0) return false;
      int run = symbol >> 4;
      const int size = symbol & 15;
      int32_t value = 0;
      if (size != 0) {
        if (size != 1) return false;
        value = r.Take(1) ? p1 : -p1;
      } else if (run != 15) {
        st.eobRun = 1u << run;
        if (run != 0) st.eobRun += r.Take(run);
        break;  // the rest of the block is refined as part of the run
      }
      // Pass over coefficients already non-zero (refining each) and `run`
      // zero ones; the next zero one receives the new value (or, for ZRL,
      // is the sixteenth zero).
      bool placed = false;
      for (; k <= se; ++k) {
        int16_t& coef = block[kNaturalOrder[k]];
        if (coef != 0) {
          Correct(r, coef, p1);
        } else if (run-- == 0) {
          placed = true;
          break;
        }
      }
      if (!placed) return false;
      if (value != 0) {
        block[kNaturalOrder[k]] = Wrap16(value);
        nonZero |= uint64_t{1} << k;
      }
    }
  }
  if (st.eobRun > 0) {
    // Only the non-zero coefficients k..se take a correction bit. (A
    // correction never makes a coefficient zero.)
    if (k <= se) {
      const uint64_t band = (se == 63 ? ~uint64_t{0} : (uint64_t{2} << se) - 1) >> k << k;
      for (uint64_t left = nonZero & band; left != 0; left &= left - 1)
        Correct(r, block[kNaturalOrder[std::countr_zero(left)]], p1);
    }
    --st.eobRun;
  }
  return true;
}

}  // namespace

void PrepareCoefficientStore(const Frame& frame, CoefficientStore& store) {
  for (int c = 0; c < frame.count; ++c) {
    const Component& comp = frame.comps[c];
    AssignZeros(store.blocks[c], size_t{comp.gridWide} * comp.gridHigh * 64);
    AssignZeros(store.nonZero[c], size_t{comp.gridWide} * comp.gridHigh);
    store.lastAl[c].fill(-1);
  }
}

bool AdvanceProgression(const ScanHeader& scan, CoefficientStore& store) {
  for (int i = 0; i < scan.count; ++i) {
    std::array<int8_t, 64>& last = store.lastAl[scan.comp[i]];
    if (scan.ss > 0 && last[0] < 0) return false;
    for (int k = scan.ss; k <= scan.se; ++k) {
      const int expected = last[k] < 0 ? 0 : last[k];
      if (scan.ah != expected || (scan.ah == 0 && last[k] >= 0)) return false;
    }
    for (int k = scan.ss; k <= scan.se; ++k) last[k] = static_cast<int8_t>(scan.al);
  }
  return true;
}

namespace {

// Blocks of a one-component AC scan inside an end-of-band run: a first scan
// leaves them as they are, a refinement scan reads one correction bit for
// each of their non-zero coefficients in the band.
void RefineRun(ScanState& st, int16_t* grid, const uint64_t* nonZero, size_t index, uint64_t count,
               int ss, int se, int al) {
  const uint64_t band = (se == 63 ? ~uint64_t{0} : (uint64_t{2} << se) - 1) >> ss << ss;
  const int32_t p1 = int32_t{1} << al;
  for (uint64_t j = 0; j < count; ++j) {
    int16_t* block = grid + (index + j) * 64;
    for (uint64_t left = nonZero[index + j] & band; left != 0; left &= left - 1)
      Correct(st.reader, block[kNaturalOrder[std::countr_zero(left)]], p1);
  }
}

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
    const size_t rowIndex = size_t{by} * c.gridWide;
    for (uint32_t bx = 0; bx < g.mcusWide;) {
      uint64_t count = 1;
      if (st.eobRun > 0) {
        count = std::min<uint64_t>({st.eobRun, g.mcusWide - bx, restarts.UntilRestart()});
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
        const uint32_t h = g.interleaved ? c.h : 1;
        const uint32_t v = g.interleaved ? c.v : 1;
        int16_t* grid = store.blocks[scan.comp[i]].data();
        for (uint32_t by = 0; by < v; ++by) {
          for (uint32_t bx = 0; bx < h; ++bx) {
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

bool EveryComponentCoded(const Frame& frame, const CoefficientStore& store) {
  for (int c = 0; c < frame.count; ++c)
    if (store.lastAl[c][0] < 0) return false;
  return true;
}

bool ReconstructProgressive(const Frame& frame, const CoefficientStore& store,
                            const std::array<IdctTable, kMaxComponents>& idct,
                            SampleOutput& output, unsigned workers) {
  std::vector<std::pair<int, uint32_t>> rows;  // (component, block row)
  for (int c = 0; c < frame.count; ++c)
    for (uint32_t row = 0; row < frame.comps[c].blocksHigh; ++row) rows.emplace_back(c, row);
  std::atomic<bool> ok{true};
  auto store1 = [&](size_t i) {
    const auto [c, row] = rows[i];
    const Component& comp = frame.comps[c];
    const int16_t* blocks = store.blocks[c].data() + size_t{row} * comp.gridWide * 64;
    try {
      std::vector<uint8_t> strip(output.sink != nullptr ? StripBytes((*output.planes)[c]) : 0);
      EmitBlockRow(blocks, comp.blocksWide, row, idct[c], c, output, strip.data());
    } catch (const std::bad_alloc&) {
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
