#include "jpeg_decode_sequential.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/system/parallel.h"

namespace r1k::jpeg_dec {
namespace {

// Coefficient blocks decoded before a batch is handed to the transform (at
// least one MCU row): few enough that they are still in cache.
constexpr uint32_t kBlocksPerBatch = 1024;
// Transform threads when the decoder chooses (samples kept in planes).
constexpr unsigned kAutoTransformThreads = 3;
// Blocks of a scan per transform thread when the decoder chooses.
constexpr uint64_t kBlocksPerThread = 32768;
// Blocks of a scan that make the one transform thread worth its start when
// the samples go to a sink, which filters them too; and only with a
// processor free for it. On a machine that other work keeps busy the thread
// only took turns with the decoding, on another core, every batch's
// coefficients crossing to it: the benchmark's 58 JPEGs through xargs -P 15
// took 0.182 s and 2.27 s of processor time with it, 0.174 s and 2.13 s
// with the decoding thread transforming each batch itself; the 24 MP JPEG
// on one core 0.053 rather than 0.050 s.
constexpr uint64_t kBlocksPerThreadToSink = 2048;
// Blocks of a scan with restart intervals per thread decoding them when the
// decoder chooses: each thread costs its start, its buffer's fresh pages and
// its share of the samples crossing to other cores, while a 24-megapixel
// scan takes some 55 ms on one thread. Measured on that scan: 8 threads
// rather than 4 took its wall time from 0.020 to 0.012 s for the same
// processor time (0.063-0.075 s, against 0.055 s on one core).
constexpr uint64_t kBlocksPerRestartThread = 65536;
// Batch buffers at most, while the planes are being allocated (tens of
// megabytes, whose pages may be dear), or while a sink makes its tables (a
// millisecond's work, late where every core is busy): more buffers would
// be fresh pages for batches decoded far ahead (in a batch of 58 JPEGs on
// all cores, 48 buffers took 39 MB of fresh pages, 8 took 23 MB, for the
// same time).
constexpr size_t kMaxBuffers = 48;
constexpr size_t kMaxBuffersToSink = 8;
constexpr uint8_t kRestart0 = 0xD0;

// One block: the DC difference (F.2.2.1) and the AC coefficients (F.2.2.2).
// The DC predictor and the coefficients are kept modulo 2^16, as in
// libjpeg's 16-bit coefficient blocks. Short codes come with their extra
// bits from one lookup (blockFast, dcFast); the rest take the long way.
inline bool DecodeBlock(BitReader& reader, const HuffmanTable& dc, const HuffmanTable& ac,
                        uint16_t& predictor, int16_t* block) {
  reader.RefillIfBelow(32);
  const HuffmanTable::AcEntry& first = dc.dcFast[reader.Peek(kLookBits)];
  if (first.length != 0) {
    reader.Skip(first.length);
    predictor = static_cast<uint16_t>(predictor + static_cast<uint16_t>(first.coef));
  } else {
    const int dcSize = DecodeHuffman(reader, dc);
    if (dcSize < 0) return false;
    if (dcSize != 0) {
      const int32_t diff = ExtendSign(reader.Take(dcSize), dcSize);
      predictor = static_cast<uint16_t>(predictor + static_cast<uint16_t>(diff));
    }
  }
  block[0] = static_cast<int16_t>(predictor);
  for (int k = 1;;) {
    // A short code is resolved from kLookBits bits; the long way refills
    // for itself.
    reader.RefillIfBelow(kLookBits);
    const HuffmanTable::AcEntry& fast = ac.blockFast[reader.Peek(kLookBits)];
    if (fast.length != 0) {
      // A coefficient after `run` zeros, ZRL as fifteen zeros and a zero,
      // or EOB, whose run leaves the block.
      reader.Skip(fast.length);
      k += fast.run;
      if (k > 63) return fast.run == kEndOfBlock;
      block[kNaturalOrder[k]] = fast.coef;
      if (++k == 64) return true;
      continue;
    }
    reader.RefillIfBelow(32);
    const int symbol = DecodeHuffman(reader, ac);
    if (symbol < 0) return false;
    const int run = symbol >> 4;
    const int size = symbol & 15;
    if (size == 0) {
      if (run == 15) {  // ZRL: sixteen zeros
        k += 16;
        if (k > 64) return false;
        if (k == 64) return true;
        continue;
      }
      return run == 0;  // EOB; end-of-band runs belong to progressive scans
    }
    k += run;
    if (k > 63) return false;
    block[kNaturalOrder[k]] = static_cast<int16_t>(ExtendSign(reader.Take(size), size));
    if (++k == 64) return true;
  }
}

struct ScanComponent {
  int frameIndex;
  uint32_t h, v;        // blocks per MCU
  uint32_t rowBlocks;   // blocks per block row of the scan
  uint32_t bandRows;    // block rows per MCU row
  size_t batchOffset;   // first block of this component in a batch buffer
  const HuffmanTable* dc;
  const HuffmanTable* ac;
};

// Where the decoding of a scan stands.
struct SequentialCursor {
  BitReader reader;
  RestartTracker restarts;
  std::array<uint16_t, kMaxComponents> predictor{};  // per scan component
};

class SequentialScan {
 public:
  SequentialScan(const ScanInput& in, const std::array<IdctTable, kMaxComponents>& idct,
                 SampleOutput& output)
      : in_(in),
        idct_(idct),
        output_(output),
        geometry_(GeometryOf(*in.frame, *in.scan)),
        cursor_{BitReader(in.file.data(), in.file.size(), in.start),
                RestartTracker(in.restartInterval, geometry_.mcuCount())} {
    uint32_t blocksPerRow = 0;
    for (int i = 0; i < in.scan->count; ++i) {
      const Component& c = in.frame->comps[in.scan->comp[i]];
      ScanComponent& s = comps_[i];
      s.frameIndex = in.scan->comp[i];
      s.h = geometry_.interleaved ? c.h : 1;
      s.v = geometry_.interleaved ? c.v : 1;
      s.rowBlocks = geometry_.interleaved ? c.gridWide : c.blocksWide;
      s.bandRows = s.v;
      s.dc = in.dc[i];
      s.ac = in.ac[i];
      blocksPerRow += s.rowBlocks * s.bandRows;
    }
    blocksPerRow_ = blocksPerRow;
    SetBatchRows(std::clamp<uint32_t>(kBlocksPerBatch / blocksPerRow, 1, geometry_.mcusHigh));
    for (int i = 0; i < in.scan->count; ++i) {
      if (output_.sink != nullptr) {
        const size_t strip = StripBytes((*output_.planes)[comps_[i].frameIndex]);
        stripCoefficients_ = std::max(stripCoefficients_, (strip + 1) / 2);
      }
    }
  }

  bool Run(size_t& end) {
    std::vector<size_t> starts;
    const unsigned restartThreads = RestartThreads(starts);
    const uint32_t batches = (geometry_.mcusHigh + batchRows_ - 1) / batchRows_;
    bool ok;
    if (restartThreads > 1) {
      ok = RunIntervals(batches, restartThreads, starts);
    } else {
      const unsigned threads = std::min<unsigned>(TransformThreads(), batches - 1);
      ok = threads > 0 ? RunPipelined(batches, threads) : RunSerial(batches);
    }
    if (!ok || cursor_.reader.Overrun()) return false;
    end = cursor_.reader.position();
    return true;
  }

 private:
  // Batches of `rows` MCU rows: where each component's blocks start in a
  // batch buffer.
  void SetBatchRows(uint32_t rows) {
    batchRows_ = rows;
    size_t offset = 0;
    for (int i = 0; i < in_.scan->count; ++i) {
      comps_[i].batchOffset = offset;
      offset += size_t{comps_[i].rowBlocks} * comps_[i].bandRows * batchRows_;
    }
  }

  // Restart intervals are independent of each other by construction (the
  // DC predictions start again, the data again on a byte after the
  // marker). Where they begin on MCU rows often enough, batches of whole
  // intervals are decoded on several threads at once, each batch from the
  // byte after the marker that ends the interval before it, and
  // transformed by the thread that decoded it. The markers are found
  // first, by their bytes, where the decoding in order would meet them: at
  // the first 0xFF that is not a stuffed one. Any marker out of place or
  // out of turn leaves the scan to the decoding in order, which fails
  // there. Yields the threads to use (none below 2) and the first byte of
  // every batch; batches are then made of whole intervals.
  unsigned RestartThreads(std::vector<size_t>& starts) {
    const uint64_t interval = in_.restartInterval;
    if (interval == 0 || in_.workers == 1) return 0;
    const uint64_t wide = geometry_.mcusWide;
    // Rows from one interval start on a row start to the next.
    const uint64_t unitRows = std::lcm(interval, wide) / wide;
    const uint64_t rows = (batchRows_ + unitRows - 1) / unitRows * unitRows;
    const uint64_t batches = (geometry_.mcusHigh + rows - 1) / rows;
    const uint64_t blocks = uint64_t{blocksPerRow_} * geometry_.mcusHigh;
    const uint64_t asked = in_.workers != 0 ? in_.workers
                                            : std::min<uint64_t>(LogicalProcessorCount(),
                                                                 blocks / kBlocksPerRestartThread);
    const unsigned threads = static_cast<unsigned>(std::min<uint64_t>(asked, batches));
    if (threads < 2 || !FindBatchStarts(rows * wide / interval, starts)) return 0;
    SetBatchRows(static_cast<uint32_t>(rows));
    return threads;
  }

  // The first byte of the data of every batch of `perBatch` intervals;
  // false when a marker is not where the decoding in order expects the
  // next one.
  bool FindBatchStarts(uint64_t perBatch, std::vector<size_t>& starts) const {
    const uint64_t interval = in_.restartInterval;
    const uint64_t intervals = (geometry_.mcuCount() + interval - 1) / interval;
    const std::span<const uint8_t> file = in_.file;
    size_t pos = in_.start;
    starts.push_back(pos);
    for (uint64_t j = 1; j < intervals; ++j) {
      for (;;) {
        const void* ff = std::memchr(file.data() + pos, 0xFF, file.size() - pos);
        if (ff == nullptr) return false;
        pos = static_cast<size_t>(static_cast<const uint8_t*>(ff) - file.data());
        if (pos + 1 >= file.size()) return false;
        if (file[pos + 1] != 0x00) break;
        pos += 2;
      }
      if (file[pos + 1] != kRestart0 + ((j - 1) & 7)) return false;
      pos += 2;
      if (j % perBatch == 0) starts.push_back(pos);
    }
    return true;
  }

  // The batches on `threads` threads, each taking the next batch not yet
  // taken: its intervals decoded from the batch's first byte, then
  // transformed.
  bool RunIntervals(uint32_t batches, unsigned threads, const std::vector<size_t>& starts) {
    AllocatePlanes();
    std::atomic<uint32_t> next{0};
    std::atomic<uint32_t> stored{0};
    std::atomic<bool> failed{false};
    SequentialCursor last = cursor_;
    auto work = [&] {
      std::unique_ptr<int16_t[]> buffer;
      try {
        buffer = std::make_unique<int16_t[]>(BatchCoefficients());
      } catch (const std::bad_alloc&) {
        return;  // the other threads take the batches
      }
      for (uint32_t b = next++; b < batches && !failed.load(std::memory_order_relaxed); b = next++) {
        const uint64_t mcu = uint64_t{b} * batchRows_ * geometry_.mcusWide;
        SequentialCursor cursor = cursor_;
        cursor.reader = BitReader(in_.file.data(), in_.file.size(), starts[b]);
        cursor.restarts.ResumeAt(mcu);
        if (!DecodeBatchWith(cursor, buffer.get(), b)) {
          failed = true;
          return;
        }
        if (b + 1 == batches) last = cursor;  // where the scan's data end
        StoreBatch(buffer.get(), b);
        ++stored;
      }
    };
    // Threads of its own rather than the shared workers, which the
    // resampler's setup may be holding at this moment; those that cannot be
    // started leave their batches to the others.
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;
      }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    if (failed) return false;
    if (stored != batches) throw std::bad_alloc();  // no thread had a buffer
    cursor_ = last;
    return true;
  }

  // Threads transforming besides the decoding one: as asked, or for 0 one
  // per kBlocksPerThread blocks up to kAutoTransformThreads; together they
  // keep up with the entropy decoding, which is the slower part. Rows
  // handed to a sink are filtered there too, which about doubles the work
  // per block; yet one thread keeps up with the decoding then as well (the
  // decoding thread transforms a batch itself when no buffer is free), and
  // more only take turns sleeping, each batch crossing to yet another core
  // with its samples' filtered rows.
  unsigned TransformThreads() const {
    if (in_.workers != 0) return in_.workers - 1;
    const uint64_t blocks = uint64_t{blocksPerRow_} * geometry_.mcusHigh;
    if (output_.sink != nullptr) {
      return blocks >= kBlocksPerThreadToSink && LogicalProcessorCount() > 1 ? 1 : 0;
    }
    const unsigned bySize =
        static_cast<unsigned>(std::clamp<uint64_t>(blocks / kBlocksPerThread, 1, kAutoTransformThreads));
    return std::min(bySize, std::max(LogicalProcessorCount(), 2u) - 1);
  }

  size_t MaxBuffers() const { return output_.sink != nullptr ? kMaxBuffersToSink : kMaxBuffers; }

  size_t BlockCoefficients() const { return size_t{blocksPerRow_} * batchRows_ * 64; }
  // A batch buffer: the blocks, then the strip that takes a block row's
  // samples on their way to a sink.
  size_t BatchCoefficients() const { return BlockCoefficients() + stripCoefficients_; }

  void AllocatePlanes() {
    for (int i = 0; i < in_.scan->count; ++i) AllocatePlaneFor(output_, comps_[i].frameIndex);
  }

  bool RunSerial(uint32_t batches) {
    AllocatePlanes();
    std::vector<int16_t> buffer(BatchCoefficients());
    for (uint32_t b = 0; b < batches; ++b) {
      if (!DecodeBatch(buffer.data(), b)) return false;
      StoreBatch(buffer.data(), b);
    }
    return true;
  }

  // The calling thread decodes batches in order into batch buffers;
  // `threads` more threads transform them, each batch as soon as it is
  // decoded and in any order (batches write disjoint rows of the planes),
  // and hand the buffers back. The decoding thread starts only the first
  // of them, which allocates the planes meanwhile, starts the others and
  // makes the other buffers, whose pages would otherwise fault in on the
  // decoding thread. Until the planes and the sink are there, the decoding
  // thread takes new buffers (up to MaxBuffers()) rather than wait for them
  // in a transform. When no buffer is free it transforms a waiting batch
  // itself instead of sleeping, and it transforms what is left at the end,
  // so the scan completes even when no thread could be started or the
  // threads are not scheduled.
  bool RunPipelined(uint32_t batches, unsigned threads) {
    const size_t bufferSize = BatchCoefficients();
    std::vector<std::unique_ptr<int16_t[]>> buffers;
    const size_t maxBuffers = MaxBuffers();
    buffers.reserve(maxBuffers);
    std::vector<int16_t*> freeBuffers;
    freeBuffers.reserve(maxBuffers);
    const size_t wanted = std::min<uint32_t>(batches, 2 * threads + 2);
    // A new, zeroed buffer; null when the memory cannot be had.
    auto newBuffer = [&]() -> std::unique_ptr<int16_t[]> {
      try {
        return std::make_unique<int16_t[]>(bufferSize);
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    };
    // Under the mutex: the buffer joins the free ones, unless maxBuffers
    // are there already (the lists never outgrow what they reserved).
    auto keep = [&](std::unique_ptr<int16_t[]>&& buffer) {
      if (buffers.size() >= maxBuffers) return false;
      buffers.push_back(std::move(buffer));
      freeBuffers.push_back(buffers.back().get());
      return true;
    };
    keep(std::make_unique<int16_t[]>(bufferSize));  // throws when it cannot be had
    std::vector<int16_t*> bufferOf(batches, nullptr);
    std::mutex mutex;
    std::condition_variable ready;  // for the transform threads: a batch, or the end
    std::condition_variable freed;  // for the decoding thread: a buffer handed back
    uint32_t decoded = 0;           // batches decoded, in order
    uint32_t claimed = 0;           // batches taken for transforming, in order
    uint32_t stored = 0;            // batches transformed
    bool over = false;              // no more batches will come
    bool planesReady = false;       // the planes are allocated (or failed to be)
    bool outOfMemory = false;
    auto canTransform = [&] { return planesReady && !outOfMemory && claimed < decoded; };
    auto transform = [&](uint32_t b) {
      StoreBatch(bufferOf[b], b);
      {
        std::lock_guard<std::mutex> lock(mutex);
        freeBuffers.push_back(bufferOf[b]);  // within the reserved capacity
        ++stored;
      }
      freed.notify_one();
    };
    auto allocate = [&] {
      bool failed = false;
      try {
        AllocatePlanes();
      } catch (const std::bad_alloc&) {
        failed = true;
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        planesReady = true;
        outOfMemory = failed;
      }
      ready.notify_all();
      freed.notify_all();
    };
    // The buffers besides the first, up to `wanted`; too few only slow the
    // pipeline down.
    auto addBuffers = [&] {
      for (;;) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (outOfMemory || buffers.size() >= wanted) return;
        }
        std::unique_ptr<int16_t[]> more = newBuffer();
        if (!more) return;
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (!keep(std::move(more))) return;
        }
        freed.notify_one();
      }
    };
    auto work = [&] {
      for (;;) {
        uint32_t b;
        {
          std::unique_lock<std::mutex> lock(mutex);
          ready.wait(lock, [&] { return canTransform() || over; });
          if (!canTransform()) return;
          b = claimed++;
        }
        transform(b);
      }
    };
    std::vector<std::thread> pool;
    // Transforms waiting batches on this thread until `done` holds; a
    // new buffer is taken instead while the planes or the sink are not
    // there (the threads transform the batches once they are).
    auto sinkReady = [&] { return output_.sink == nullptr || output_.sink->Ready(); };
    auto helpUntil = [&](auto done) {
      std::unique_lock<std::mutex> lock(mutex);
      while (!done()) {
        // Only while batches are still to be decoded, and threads are there
        // to transform them later.
        const bool waitForSink = !over && !pool.empty() && !sinkReady() && freeBuffers.empty() &&
                                 buffers.size() < maxBuffers;
        if (canTransform() && !waitForSink) {
          const uint32_t b = claimed++;
          lock.unlock();
          transform(b);
          lock.lock();
        } else if ((!planesReady || waitForSink) && freeBuffers.empty() &&
                   buffers.size() < maxBuffers) {
          lock.unlock();
          std::unique_ptr<int16_t[]> more = newBuffer();
          lock.lock();
          if (!more || !keep(std::move(more))) freed.wait(lock);
        } else {
          freed.wait(lock);
        }
      }
    };
    try {
      pool.emplace_back([&] {
        allocate();
        std::vector<std::thread> others;
        try {
          for (unsigned t = 1; t < threads; ++t) others.emplace_back(work);
        } catch (...) {
          // No thread or no memory for one: those there are take up the
          // rest (nothing may leave this thread).
        }
        addBuffers();
        work();
        for (std::thread& t : others) t.join();
      });
    } catch (const std::system_error&) {
      // No thread: this one takes up the rest.
    }
    if (pool.empty()) allocate();
    bool ok = true;
    for (uint32_t b = 0; b < batches && ok; ++b) {
      int16_t* buffer = nullptr;
      helpUntil([&] { return outOfMemory || !freeBuffers.empty(); });
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (outOfMemory) break;
        buffer = freeBuffers.back();
        freeBuffers.pop_back();
      }
      bufferOf[b] = buffer;
      ok = DecodeBatch(buffer, b);
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (ok)
          decoded = b + 1;
        else
          over = true;
      }
      ready.notify_one();
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      over = true;
      if (!ok) decoded = claimed;  // a failed scan's samples are never used
    }
    ready.notify_all();
    helpUntil([&] { return planesReady && stored == claimed && (outOfMemory || claimed == decoded); });
    for (std::thread& t : pool) t.join();
    if (outOfMemory) throw std::bad_alloc();
    return ok;
  }

  void StoreBatch(int16_t* buffer, uint32_t batch) {
    for (size_t t = 0; t < StoreTaskCount(batch); ++t) StoreTask(buffer, batch, t);
  }

  uint32_t RowsIn(uint32_t batch) const {
    return std::min(batchRows_, geometry_.mcusHigh - batch * batchRows_);
  }

  // Works on a local copy of the cursor, which the compiler can keep in
  // registers, and hands it back at the end.
  bool DecodeBatch(int16_t* buffer, uint32_t batch) {
    SequentialCursor cursor = cursor_;
    const bool ok = DecodeBatchWith(cursor, buffer, batch);
    cursor_ = cursor;
    return ok;
  }

  bool DecodeBatchWith(SequentialCursor& cursor, int16_t* buffer, uint32_t batch) {
    BitReader& reader = cursor.reader;
    const uint32_t rows = RowsIn(batch);
    const int count = in_.scan->count;
    for (uint32_t r = 0; r < rows; ++r) {
      for (uint32_t mx = 0; mx < geometry_.mcusWide; ++mx) {
        for (int i = 0; i < count; ++i) {
          ScanComponent& s = comps_[i];
          int16_t* base = buffer + (s.batchOffset + size_t{r} * s.bandRows * s.rowBlocks + mx * s.h) * 64;
          for (uint32_t by = 0; by < s.v; ++by)
            for (uint32_t bx = 0; bx < s.h; ++bx)
              if (!DecodeBlock(reader, *s.dc, *s.ac, cursor.predictor[i],
                               base + (size_t{by} * s.rowBlocks + bx) * 64))
                return false;
        }
        bool reset;
        if (!cursor.restarts.AfterMcu(in_.file, reader, reset)) return false;
        if (reset) cursor.predictor.fill(0);
      }
      if (reader.Overrun()) return false;
    }
    return true;
  }

  // One task per block row of one component in the batch. The task leaves
  // the blocks zero again for the next batch decoded into the buffer (the
  // decoder writes only non-zero coefficients).
  size_t StoreTaskCount(uint32_t batch) const {
    size_t n = 0;
    for (int i = 0; i < in_.scan->count; ++i) n += size_t{comps_[i].bandRows} * RowsIn(batch);
    return n;
  }
  void StoreTask(int16_t* buffer, uint32_t batch, size_t task) {
    for (int i = 0; i < in_.scan->count; ++i) {
      const ScanComponent& s = comps_[i];
      const size_t rows = size_t{s.bandRows} * RowsIn(batch);
      if (task >= rows) {
        task -= rows;
        continue;
      }
      int16_t* blocks = buffer + (s.batchOffset + task * s.rowBlocks) * 64;
      const uint32_t blockRow = batch * batchRows_ * s.bandRows + static_cast<uint32_t>(task);
      uint8_t* strip = reinterpret_cast<uint8_t*>(buffer + BlockCoefficients());
      EmitBlockRow(blocks, s.rowBlocks, blockRow, idct_[s.frameIndex], s.frameIndex, output_, strip);
      std::memset(blocks, 0, size_t{s.rowBlocks} * 64 * sizeof(int16_t));
      return;
    }
  }

  const ScanInput& in_;
  const std::array<IdctTable, kMaxComponents>& idct_;
  SampleOutput& output_;
  ScanGeometry geometry_;
  SequentialCursor cursor_;
  std::array<ScanComponent, kMaxComponents> comps_{};
  uint32_t blocksPerRow_ = 0;
  uint32_t batchRows_ = 1;
  size_t stripCoefficients_ = 0;
};

}  // namespace

bool DecodeSequentialScan(const ScanInput& in, const std::array<IdctTable, kMaxComponents>& idct,
                          SampleOutput& output, size_t& end) {
  return SequentialScan(in, idct, output).Run(end);
}

}  // namespace r1k::jpeg_dec
