#include "jpeg_progressive_bands.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "jpeg_decode_scan.h"
#include "jpeg_progressive_blocks.h"
#include "platform/system/counter_wait.h"
#include "platform/system/cpu_features.h"
#include "platform/system/parallel.h"

namespace r1k::jpeg_dec {
namespace {

std::atomic<bool> useBitDeposit{CpuHasFastBitDeposit()};

bool BitDepositInUse() { return useBitDeposit.load(std::memory_order_relaxed); }

// Blocks a band holds at least (whole MCU rows), so that a cursor's turn
// over a band is worth its start.
constexpr uint64_t kMinBandBlocks = 2048;
// Threads when the decoder chooses: one per group of scans (below), at
// least this many, and only with bands enough to keep them busy. Each
// thread takes a band through every group and its transform; one more
// thread than groups took more processor time for no shorter decode (76 MP
// 4:4:4: 0.47 rather than 0.44 s, 0.138 rather than 0.132 s).
constexpr unsigned kLeastThreads = 2;
constexpr uint32_t kBandsPerThread = 4;
// Entropy-coded bytes per block of the frame that make a group of scans
// worth a thread of its own (as eighths of a byte). Every band hands each
// group's cursors from one thread to the next, a wait that goes with the
// bands; a frame of few bytes per block (smooth images) leaves too little
// work between those hand-overs for many groups. Half as many bytes (twice
// the groups) gave the same times on the 76 MP files.
constexpr uint64_t kEighthsPerBlockPerGroup = 4;
// Up to this many processors there may be a group per processor; above,
// one fewer. With fewer groups than processors two or three of them leave
// a thread or two with nothing but transforms: the 76 MP progressive file
// on 2 processors took 0.21 s rather than 0.17 s, on 3 0.128 s rather than
// 0.090 s, each time for the same processor time; on 6 the two were alike,
// and on 15 one group more cost the 12 MP progressive file 10 % more
// processor time (0.058 rather than 0.052 s).
constexpr unsigned kAllGroupsUpTo = 4;

// Consecutive scans decoded in turn over each band before the band is
// handed to the next group: the unit threads wait for one another in.
struct ScanGroup {
  size_t first = 0;
  size_t end = 0;
};

// What decoding a scan costs, about, in the time an AC first scan takes for
// one entropy-coded byte: a DC scan by its blocks, an AC scan by its bytes
// and blocks, a refinement's bytes dearer (each code goes with correction
// bits for the coefficients it passes over). Fitted to the cycles each of
// the ten scans of six large progressive files took on one core (21.5 a
// byte and 13 a block for an AC first scan, 59 and 18 for a refinement, 23
// a block for a DC scan); by bytes alone, the 5640 x 3172 4:2:2 file of 16
// MB had its largest group of four at 37 % of the decode rather than 28 %.
uint64_t ScanCost(const Frame& frame, const RecordedScan& scan) {
  const ScanHeader& h = scan.header;
  uint64_t blocks = 0;
  for (int i = 0; i < h.count; ++i) {
    const Component& c = frame.comps[h.comp[i]];
    blocks += h.count > 1 ? uint64_t{c.gridWide} * c.gridHigh
                          : uint64_t{c.blocksWide} * c.blocksHigh;
  }
  const uint64_t bytes = scan.bytes;
  if (h.ss == 0) return blocks + 1;
  if (h.ah == 0) return bytes + blocks * 3 / 5 + 1;
  return bytes * 11 / 4 + blocks * 5 / 6 + 1;
}

// Cuts the scans, in order, into at most `most` groups whose costs
// (ScanCost) are as even as they can be: the largest group as small as the
// largest scan allows, or an even share.
std::vector<ScanGroup> GroupScans(const Frame& frame, std::span<const RecordedScan> scans,
                                  unsigned most) {
  std::vector<uint64_t> cost(scans.size());
  for (size_t k = 0; k < scans.size(); ++k) cost[k] = ScanCost(frame, scans[k]);
  // The groups a greedy cut makes when none may exceed `cap`.
  auto cut = [&](uint64_t cap) {
    std::vector<ScanGroup> groups;
    uint64_t sum = 0;
    for (size_t k = 0; k < scans.size(); ++k) {
      if (groups.empty() || sum + cost[k] > cap) {
        groups.push_back({k, k});
        sum = 0;
      }
      sum += cost[k];
      groups.back().end = k + 1;
    }
    return groups;
  };
  uint64_t low = 0, high = 0;
  for (const uint64_t c : cost) {
    low = std::max(low, c);
    high += c;
  }
  while (low < high) {  // the smallest cap that needs at most `most` groups
    const uint64_t mid = low + (high - low) / 2;
    if (cut(mid).size() <= most)
      high = mid;
    else
      low = mid + 1;
  }
  return cut(low);
}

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

  explicit BandLayout(const Frame& frame) {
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

// The coefficients of one band, zero before its first scan (and zero again
// once the band has been transformed).
struct BandMemory {
  explicit BandMemory(const BandLayout& layout)
      : coef(layout.blocks * 64), nonZero(layout.blocks) {}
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
                    : deposit_            ? AdvanceAc<true>(band, memory, st, restarts)
                                          : AdvanceAc<false>(band, memory, st, restarts);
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
              else if (!DecodeDcFirstFast(st, *scan_.dc[i], st.predictor[i], scan.al, block))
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
  // run goes on into the next band. kDeposit: see SetBitOfRank.
  template <bool kDeposit>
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
          if (refine) RefineRun<kDeposit>(st, grid, nonZero, rowIndex + bx, count, scan.ss, scan.se, scan.al);
          st.eobRun -= static_cast<uint32_t>(count);
        } else {
          const size_t index = rowIndex + bx;
          const bool ok =
              refine ? DecodeAcRefineSkipping<kDeposit>(st, ac, scan.ss, scan.se, scan.al, grid + index * 64, nonZero[index])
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
  bool deposit_ = BitDepositInUse();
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

  // The threads: `workers` as asked, or for 0 by the processors, the
  // groups of scans and the bands; the groups are at most as many as the
  // processors, and fewer above kAllGroupsUpTo. Where the decoder chooses,
  // the plan is made for the processors this process could have
  // (MostProcessorCount), and it starts on those free now, taking more as
  // they become free (RunOwned).
  bool Run(std::span<const RecordedScan> scans, unsigned workers) {
    const unsigned processors = workers != 0 ? workers : MostProcessorCount();
    if (processors <= 1 || layout_.count <= 1) return RunSerial();
    unsigned most = processors <= kAllGroupsUpTo ? processors : processors - 1;
    if (workers == 0) {
      uint64_t bytes = 0;
      for (const RecordedScan& scan : scans) bytes += scan.bytes;
      const uint64_t blocks = uint64_t{layout_.blocks} * layout_.count;
      const uint64_t worth = bytes * 8 / (kEighthsPerBlockPerGroup * std::max<uint64_t>(blocks, 1));
      most = static_cast<unsigned>(std::clamp<uint64_t>(worth, 1, most));
    }
    groups_ = GroupScans(frame_, scans, most);
    unsigned threads = processors;
    unsigned first = processors;
    if (workers == 0) {
      const uint64_t wanted = std::max<uint64_t>(groups_.size(), kLeastThreads);
      const uint64_t byBands = layout_.count / kBandsPerThread;
      threads = static_cast<unsigned>(std::min<uint64_t>({processors, wanted, byBands}));
      first = std::min(threads, LogicalProcessorCount());
    }
    return threads <= 1 ? RunSerial() : RunOwned(threads, first);
  }

 private:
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
    }
    return true;
  }

  // Each band through every group of scans and then its transform on one
  // thread, so that its coefficients stay in that core's cache from the
  // first scan to the samples; the threads take the bands in order, `first`
  // of them at the start (the calling one among them) and up to `threads`
  // as processors become free. Group g goes over band b once it has gone
  // over band b - 1, on whichever thread that was: what moves between cores
  // is the cursors, a few dozen bytes, rather than the band. The thread with
  // the earliest band never waits for a later one, so the decode always
  // goes on.
  bool RunOwned(unsigned threads, unsigned first) {
    for (int c = 0; c < frame_.count; ++c) AllocatePlaneFor(output_, c);
    progress_ = std::make_unique<GroupProgress[]>(groups_.size());
    planned_ = threads;
    helpers_.reserve(threads - 1);
    StartHelpers(first);
    Own(true);
    for (std::thread& helper : helpers_) helper.join();
    if (outOfMemory_.load()) throw std::bad_alloc();
    return emitted_.load() == layout_.count;  // a failed band is never emitted
  }

  // Starts helpers until `threads` threads decode, the calling one among
  // them; on the calling thread only. Threads of their own rather than the
  // shared workers, which the resampler's setup may be holding at this
  // moment. Those that cannot be started leave their bands to the others.
  void StartHelpers(unsigned threads) {
    while (helpers_.size() + 1 < threads) {
      try {
        helpers_.emplace_back([this] { Own(false); });
      } catch (const std::system_error&) {
        planned_ = static_cast<unsigned>(helpers_.size() + 1);
        return;
      }
    }
  }

  // Between two of its bands, the calling thread looks now and then
  // whether processors have become free for more threads (other work on
  // the machine ending) while bands are left.
  void MaybeGrow(ProcessorsFreeingCheck& check) {
    if (helpers_.size() + 1 >= planned_) return;
    const unsigned free = check.Due(static_cast<unsigned>(helpers_.size() + 1));
    if (free != 0) StartHelpers(std::min(planned_, free));
  }

  // How far a group has gone: the bands it has finished, or kFailed once
  // any scan has failed, which releases every thread waiting.
  struct GroupProgress {
    alignas(64) std::atomic<uint32_t> done{0};
    std::atomic<uint32_t> waiting{0};
  };
  static constexpr uint32_t kFailed = UINT32_MAX;

  // One thread's bands, in one band's memory and strip of its own; the
  // calling thread's may start more threads.
  void Own(bool caller) {
    // A thread started late may find every band taken.
    if (nextBand_.load(std::memory_order_relaxed) >= layout_.count) return;
    std::unique_ptr<BandMemory> memory;
    std::vector<uint8_t> strip;
    try {
      memory = std::make_unique<BandMemory>(layout_);
      strip.resize(stripBytes_);
    } catch (const std::bad_alloc&) {
      outOfMemory_.store(true);
      Fail();
      return;
    }
    ProcessorsFreeingCheck check;
    for (;;) {
      if (caller) MaybeGrow(check);
      const uint32_t band = nextBand_.fetch_add(1, std::memory_order_relaxed);
      if (band >= layout_.count) return;
      for (size_t g = 0; g < groups_.size(); ++g) {
        if (!AwaitGroup(progress_[g], band)) return;
        for (size_t k = groups_[g].first; k < groups_[g].end; ++k) {
          if (!cursors_[k].Advance(band, *memory)) {
            Fail();
            return;
          }
        }
        if (!Publish(progress_[g], band, band + 1)) return;
      }
      Emit(band, *memory, strip.data());
      emitted_.fetch_add(1, std::memory_order_relaxed);
    }
  }

  // Waits until the group has finished the bands before `band`; false once
  // a scan has failed. A thread about to sleep raises the waiting count,
  // which Publish looks at (SleepUntilAtLeast). The band before is most
  // often a moment from done: it spins briefly first.
  static bool AwaitGroup(GroupProgress& group, uint32_t band) {
    uint32_t done = 0;
    if (!SpinBriefly([&] { return (done = group.done.load(std::memory_order_acquire)) >= band; })) {
      group.waiting.fetch_add(1, std::memory_order_seq_cst);
      done = SleepUntilAtLeast(group.done, band);
      group.waiting.fetch_sub(1, std::memory_order_relaxed);
    }
    return done != kFailed;
  }

  // The group has gone over one more band: its progress from `before` to
  // `after`, unless a failure has been published meanwhile, which stays
  // (a thread waiting for a later band would otherwise wait for bands no
  // thread takes any more); false then.
  static bool Publish(GroupProgress& group, uint32_t before, uint32_t after) {
    const bool moved =
        group.done.compare_exchange_strong(before, after, std::memory_order_seq_cst);
    Wake(group);
    return moved;
  }

  static void Wake(GroupProgress& group) {
    if (group.waiting.load(std::memory_order_seq_cst) != 0) group.done.notify_all();
  }

  void Fail() {
    for (size_t g = 0; g < groups_.size(); ++g) {
      progress_[g].done.store(kFailed, std::memory_order_seq_cst);
      Wake(progress_[g]);
    }
  }

  // The band's samples, component by component, block row by block row;
  // each row is zeroed for the band that takes its memory next while it is
  // in this core's cache: the same thread's next band.
  void Emit(uint32_t band, BandMemory& memory, uint8_t* strip) {
    for (int c = 0; c < frame_.count; ++c) {
      const Component& comp = frame_.comps[c];
      int16_t* blocks = memory.coef.data() + layout_.offset[c] * 64;
      uint64_t* nonZero = memory.nonZero.data() + layout_.offset[c];
      for (uint32_t r = 0; r < layout_.rows[c]; ++r) {
        const uint32_t row = band * layout_.rows[c] + r;
        int16_t* rowBlocks = blocks + size_t{r} * comp.gridWide * 64;
        if (row < comp.blocksHigh)
          EmitBlockRow(rowBlocks, comp.blocksWide, row, idct_[c], c, output_, strip);
        std::memset(rowBlocks, 0, size_t{comp.gridWide} * 64 * sizeof(int16_t));
        std::memset(nonZero + size_t{r} * comp.gridWide, 0, size_t{comp.gridWide} * sizeof(uint64_t));
      }
    }
  }

  const Frame& frame_;
  const std::array<IdctTable, kMaxComponents>& idct_;
  SampleOutput& output_;
  BandLayout layout_;
  std::vector<ScanCursor> cursors_;
  size_t stripBytes_ = 0;

  std::vector<ScanGroup> groups_;

  // The threads' shared state.
  std::vector<std::thread> helpers_;  // started and joined by the calling thread
  unsigned planned_ = 1;              // threads at most, the calling one among them
  std::unique_ptr<GroupProgress[]> progress_;
  std::atomic<uint32_t> nextBand_{0};  // the next band a thread takes
  std::atomic<uint32_t> emitted_{0};   // bands transformed and handed on
  std::atomic<bool> outOfMemory_{false};
};

}  // namespace

void UseBitDeposit(bool use) { useBitDeposit.store(use && CpuHasFastBitDeposit()); }

bool DecodeProgressiveBands(std::span<const uint8_t> file, const Frame& frame,
                            std::span<const RecordedScan> scans,
                            const std::array<IdctTable, kMaxComponents>& idct, SampleOutput& output,
                            unsigned workers) {
  BandDecoder decoder(file, frame, scans, idct, output);
  return decoder.Run(scans, workers);
}

}  // namespace r1k::jpeg_dec
