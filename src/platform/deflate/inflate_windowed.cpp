#include "inflate_windowed.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <memory>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "inflate_parallel_pieces.h"
#include "platform/system/large_buffer.h"
#include "zlib_framing.h"

namespace r1k {
namespace {

// Each piece of a round decodes about this many compressed bytes, fewer
// where the stream expands by more than one (kShareOutput): a piece holds
// its output until it is placed. A speculative piece spends its first
// stretch in 16-bit symbols, the same length however long the piece:
// shorter shares pay more for it, longer ones hold more at once.
constexpr size_t kShareBytes = size_t{3} << 20;
constexpr size_t kShareOutput = size_t{3} << 20;
constexpr size_t kMinShareBytes = size_t{512} << 10;
// A round of one piece publishes its output block by block anyway: short
// rounds keep the stream read ahead of it small.
constexpr size_t kSingleShareOutput = size_t{512} << 10;
// Read past a round's end, for its last block: blocks of zlib's and
// libdeflate's compressors are far shorter. A block longer than this makes
// the round end before it, and the next round reads four times as far.
constexpr size_t kMarginBytes = size_t{256} << 10;
// A speculative piece looks for its first block this far into its share.
constexpr uint64_t kSearchBits = uint64_t{256} << 13;  // 256 KiB
// With several pieces a round, the stream's memory is reused or goes back
// in whole huge pages; with one, the rounds are short, and the stream goes
// back in small pieces, as a whole 2 MiB held behind would be a large part
// of what the inflate holds (a stored stream's peak grew by 2 MiB of 16).
constexpr uintptr_t kMovePiece = uintptr_t{2} << 20;
constexpr uintptr_t kReleasePiece = uintptr_t{64} << 10;
// The output's spare pages move up to this far past a first piece's output.
constexpr size_t kSpareAhead = size_t{2} << 20;
// How far behind a round's start the caller may be beyond that round's
// output.
constexpr size_t kCallerSlack = size_t{512} << 10;

// Threads kept for the whole inflate, each running item i of every step
// given to Run: starting threads anew for each of a round's steps costs a
// stack mapped and unmapped each time, which every core running the
// process takes part in.
class Crew {
 public:
  explicit Crew(size_t size) {
    for (size_t i = 1; i < size; ++i) {
      try {
        threads_.emplace_back([this, i] { Work(i); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~Crew() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    start_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // body(i) for every i in [0, count): item 0 and those no thread holds
  // here, the others on the crew's threads; returns when all are done.
  void Run(size_t count, const std::function<void(size_t)>& body) {
    if (count == 0) return;
    const size_t shared = std::min(count - 1, threads_.size());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      body_ = &body;
      active_ = shared;
      pending_ = shared;
      ++step_;
    }
    start_.notify_all();
    body(0);
    for (size_t i = shared + 1; i < count; ++i) body(i);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void Work(size_t i) {
    uint64_t seen = 0;
    for (;;) {
      const std::function<void(size_t)>* body;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        start_.wait(lock, [&] { return quit_ || step_ != seen; });
        if (quit_) return;
        seen = step_;
        if (i > active_) continue;
        body = body_;
      }
      (*body)(i);
      std::lock_guard<std::mutex> lock(mutex_);
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  const std::function<void(size_t)>* body_ = nullptr;
  size_t active_ = 0;   // items 1 to active_ run on threads this step
  size_t pending_ = 0;  // of them, still running
  uint64_t step_ = 0;
  bool quit_ = false;
};

// Where a round begins: a block boundary, with the output so far.
struct RoundStart {
  uint64_t bit = 0;     // in the DEFLATE data, after the zlib header
  size_t offset = 0;    // output bytes before it
  uint32_t adler = 1;   // of out[0, offset)
};

class Rounds {
 public:
  Rounds(StreamSource& source, uint8_t* out, size_t size, unsigned pieces,
         const std::atomic<bool>& cancel, const std::function<void(size_t)>& publish,
         const std::atomic<size_t>* consumed, size_t leastLead, SparePages* spare)
      : source_(source), out_(out), size_(size), pieces_(std::max(1u, pieces)),
        moves_(pieces_ > 1), cancel_(cancel),
        publish_(publish), consumed_(consumed), least_lead_(leastLead), spare_(spare),
        stream_size_(source.Size()) {
    // The share whose output, at the stream's average expansion, is kShareOutput.
    share_output_ = pieces_ == 1 ? kSingleShareOutput : kShareOutput;
    const uint64_t byOutput = size == 0 ? kShareBytes : stream_size_ * share_output_ / size;
    share_ = static_cast<size_t>(std::clamp<uint64_t>(byOutput, kMinShareBytes, kShareBytes));
    for (Piece& p : slots_) p.decoder.KeepBuffers();
    if (moves_) stream_spare_.Open();
  }

  WindowedEnd Run() {
    if (stream_size_ < kZlibHeaderBytes + kAdler32Bytes || stream_size_ > SIZE_MAX) {
      return WindowedEnd::kDoubt;
    }
    stream_ = AllocateLarge(static_cast<size_t>(stream_size_));
    if (!stream_) return WindowedEnd::kDoubt;
    if (!source_.Load(0, kZlibHeaderBytes, stream_.get())) return WindowedEnd::kUnreadable;
    // The Adler-32 is known to follow (the size above), read or not.
    if (!ZlibHeaderValid({stream_.get(), static_cast<size_t>(stream_size_)})) return WindowedEnd::kDoubt;
    RoundStart at;
    size_t margin = kMarginBytes;
    for (;;) {
      WaitForCaller(at.offset);
      if (cancel_.load(std::memory_order_relaxed)) return WindowedEnd::kCancelled;
      // Nothing at or past at.offset has been published; the round's first
      // piece writes there before anything reads it: about its output
      // ahead, and a huge page more.
      if (spare_ != nullptr) {
        uint8_t* const at_out = out_ + at.offset;
        spare_->MoveAhead(at_out, at_out + std::min(size_ - at.offset, share_output_ + kSpareAhead));
      }
      bool final = false;
      bool overran = false;
      const WindowedEnd end = Round(at, margin, final, overran);
      if (end != WindowedEnd::kVouched) return end;
      if (final) return Trailer(at);
      if (overran) margin = std::min<size_t>(margin * 4, SIZE_MAX / 8);
    }
  }

 private:
  // Until the caller has used the output up to about a round before
  // `produced`, or the inflate is cancelled.
  void WaitForCaller(size_t produced) const {
    if (consumed_ == nullptr) return;
    const size_t lead = std::max(size_t{pieces_} * share_output_ + kCallerSlack, least_lead_);
    while (produced > lead && consumed_->load(std::memory_order_acquire) < produced - lead &&
           !cancel_.load(std::memory_order_relaxed)) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }

  // Inflates one round from `at`, which it moves to where the round ended.
  WindowedEnd Round(RoundStart& at, size_t margin, bool& final, bool& overran) {
    const uint64_t from = kZlibHeaderBytes + at.bit / 8;  // stream bytes
    if (stream_size_ - from <= kAdler32Bytes) return WindowedEnd::kDoubt;  // no final block
    const uint64_t left = stream_size_ - from;
    const uint64_t span = std::min<uint64_t>(left, uint64_t{pieces_} * share_);
    const uint64_t loadEnd = std::min<uint64_t>(stream_size_, from + span + margin);
    const size_t count = static_cast<size_t>(
        std::max<uint64_t>(1, std::min<uint64_t>(pieces_, span / (share_ / 2))));
    const std::span<const uint8_t> deflate(stream_.get() + kZlibHeaderBytes,
                                           static_cast<size_t>(loadEnd - kZlibHeaderBytes));
    const uint64_t base = (from - kZlibHeaderBytes) * 8;
    const uint64_t target = base + span * 8;  // the last piece stops past this bit
    const auto shareStart = [&](size_t i) { return base + span * 8 * i / count; };

    // Each piece reads its own share of the stream, the last one the margin too.
    std::vector<char> loaded(count, 0);
    crew_.Run(count, [&](size_t i) {
      const uint64_t a = std::max<uint64_t>(from, kZlibHeaderBytes + shareStart(i) / 8);
      const uint64_t b = i + 1 == count ? loadEnd : kZlibHeaderBytes + shareStart(i + 1) / 8;
      loaded[i] = b <= a || source_.Load(a, b, stream_.get());
    });
    for (char ok : loaded) {
      if (!ok) return WindowedEnd::kUnreadable;
    }

    // The pieces are those of the rounds before, with their buffers.
    for (size_t i = 0; i < count; ++i) {
      Piece& p = slots_[i];
      p.decoder.Free();
      p.start = kNoBlockFound;
      p.state = BlockEnd::kError;
      p.offset = 0;
      p.window.reset();
      p.known = 0;
      p.failed = false;
    }
    crew_.Run(count, [&](size_t i) {
      Piece& p = slots_[i];
      try {
        if (i == 0) {
          p.decoder.StartDirect(deflate, at.bit, out_, size_, at.offset);
          p.start = at.bit;
        } else {
          // Blocks begin every few dozen KiB where they are dynamic; a
          // share without one in its first stretch is left to the piece
          // before it rather than searched to its end.
          StartPiece(p, deflate, shareStart(i),
                     std::min(shareStart(i + 1), shareStart(i) + kSearchBits), size_ - at.offset);
        }
      } catch (...) {
        p.failed = true;
      }
    });
    std::vector<Piece*> chain;
    for (size_t i = 0; i < count; ++i) {
      Piece& p = slots_[i];
      if (p.failed) return WindowedEnd::kDoubt;
      if (p.start != kNoBlockFound) chain.push_back(&p);
    }

    // The first piece goes on block by block straight into the output,
    // which is published as it grows; the others up to the next one's start.
    uint64_t goodBit = at.bit;
    size_t goodEnd = at.offset;
    // Summed before it is published: the caller may rewrite it from then on.
    uint32_t firstSum = 1;
    std::atomic<bool> unused{false};
    crew_.Run(chain.size(), [&](size_t i) {
      const uint64_t stop = i + 1 < chain.size() ? chain[i + 1]->start : target;
      if (i > 0) {
        FinishPiece(*chain[i], stop, nullptr, unused);
        return;
      }
      Piece& p = *chain[0];
      p.state = BlockEnd::kMore;
      while (p.state == BlockEnd::kMore && p.decoder.Position() < stop &&
             !cancel_.load(std::memory_order_relaxed)) {
        p.state = p.decoder.DecodeBlock();
        if (p.state == BlockEnd::kError) break;
        const size_t produced = p.decoder.Produced();
        firstSum = libdeflate_adler32(firstSum, out_ + goodEnd, produced - goodEnd);
        goodBit = p.decoder.Position();
        goodEnd = produced;
        publish_(goodEnd);
      }
    });
    if (cancel_.load(std::memory_order_relaxed)) return WindowedEnd::kCancelled;

    // The pieces that link: each ends exactly where the next begins.
    size_t linked = 1;
    if (chain[0]->state == BlockEnd::kError) {
      // A block ran past the bytes read, or the stream is damaged there.
      if (loadEnd == stream_size_) return WindowedEnd::kDoubt;
      overran = true;
    } else {
      while (linked < chain.size()) {
        const Piece& prev = *chain[linked - 1];
        const Piece& next = *chain[linked];
        if (prev.state != BlockEnd::kMore || prev.decoder.Position() != next.start ||
            next.state == BlockEnd::kError) {
          break;
        }
        ++linked;
      }
      if (chain[linked - 1]->state == BlockEnd::kFinal) final = true;
      // Where no speculative piece found its place (stored blocks, say),
      // the others' search was in vain: from here on the first piece goes
      // alone.
      if (count > 1 && linked == 1) pieces_ = 1;
    }

    // Offsets and windows, each window from the one before.
    chain[0]->window = std::make_unique<uint8_t[]>(kInflateWindow);  // all in `out`
    chain[0]->known = 0;
    size_t offset = goodEnd;
    for (size_t i = 1; i < linked; ++i) {
      Piece& p = *chain[i];
      p.offset = offset;
      const size_t produced = p.decoder.Produced();
      if (produced > size_ - offset) return WindowedEnd::kDoubt;
      offset += produced;
      if (!NextWindow(*chain[i - 1], p)) return WindowedEnd::kDoubt;
    }

    // The placing writes out[goodEnd, offset), which nothing reads before.
    if (spare_ != nullptr) spare_->MoveAhead(out_ + goodEnd, out_ + offset);
    // Placed, and the Adler-32 of each piece's output, in parallel.
    std::vector<uint32_t> sums(linked, firstSum);
    std::vector<char> placed(linked, 1);
    crew_.Run(linked - 1, [&](size_t j) {
      const size_t i = j + 1;
      try {
        placed[i] = PlacePiece(*chain[i], out_);
      } catch (...) {
        placed[i] = 0;
      }
      const size_t end = i + 1 < linked ? chain[i + 1]->offset : offset;
      if (placed[i]) sums[i] = libdeflate_adler32(1, out_ + chain[i]->offset, end - chain[i]->offset);
    });
    uLong adler = at.adler;
    for (size_t i = 0; i < linked; ++i) {
      if (!placed[i]) return WindowedEnd::kDoubt;
      const size_t begin = i == 0 ? at.offset : chain[i]->offset;
      const size_t end = i + 1 < linked ? chain[i + 1]->offset : offset;
      adler = adler32_combine(adler, sums[i], static_cast<z_off_t>(end - begin));
    }
    at.bit = linked == 1 ? goodBit : chain[linked - 1]->decoder.Position();
    at.offset = offset;
    at.adler = static_cast<uint32_t>(adler);
    publish_(offset);
    loaded_end_ = std::max(loaded_end_, loadEnd);
    RecycleBehind(kZlibHeaderBytes + at.bit / 8);
    return WindowedEnd::kVouched;
  }

  // Everything before stream byte `readFrom` is read no more. With several
  // pieces a round its whole 2 MiB pieces, which huge pages may back, move
  // to where the stream is read next, past every byte a Load may have read
  // so far, as fresh pages would cost far more there (SparePages); else, or
  // what cannot move, goes back.
  void RecycleBehind(uint64_t readFrom) {
    const uintptr_t piece = moves_ ? kMovePiece : kReleasePiece;
    const uintptr_t base = reinterpret_cast<uintptr_t>(stream_.get());
    const uintptr_t next = (base + static_cast<uintptr_t>(readFrom)) & ~(piece - 1);
    const uintptr_t from = std::max(released_, (base + piece - 1) & ~(piece - 1));
    if (next <= from) return;
    released_ = next;
    stream_spare_.Give(reinterpret_cast<uint8_t*>(from), next - from);
    const uint64_t written = std::min(stream_size_, loaded_end_ + kLoadSlackBytes);
    stream_spare_.MoveAhead(stream_.get() + written, stream_.get() + stream_size_);
  }

  // After the final block: the size and the Adler-32 trailer.
  WindowedEnd Trailer(const RoundStart& at) {
    const uint64_t end = kZlibHeaderBytes + (at.bit + 7) / 8;
    if (at.offset != size_ || stream_size_ - end < kAdler32Bytes) return WindowedEnd::kDoubt;
    if (!source_.Load(end, end + kAdler32Bytes, stream_.get())) return WindowedEnd::kUnreadable;
    return LoadAdler32(stream_.get() + end) == at.adler ? WindowedEnd::kVouched
                                                        : WindowedEnd::kDoubt;
  }

  StreamSource& source_;
  uint8_t* const out_;
  const size_t size_;
  unsigned pieces_;
  const bool moves_;  // the stream's pages behind move ahead (several pieces a round)
  const std::atomic<bool>& cancel_;
  const std::function<void(size_t)>& publish_;
  const std::atomic<size_t>* const consumed_;
  const size_t least_lead_;
  SparePages* const spare_;
  const uint64_t stream_size_;
  size_t share_ = kShareBytes;  // compressed bytes of a piece
  size_t share_output_ = kShareOutput;
  LargeBuffer stream_;   // laid out as the stream, read a round at a time
  SparePages stream_spare_;  // its pages behind, on their way ahead (open when moves_)
  // A round's pieces, kept from round to round with the private pages
  // they have faulted in: they hold about a round's output however long
  // the stream.
  std::vector<Piece> slots_{pieces_};
  Crew crew_{pieces_};
  uintptr_t released_ = 0;  // the stream's memory before this address has gone back
  uint64_t loaded_end_ = 0;  // the stream bytes before this have been loaded
};

}  // namespace

WindowedEnd InflateWindowed(StreamSource& source, uint8_t* out, size_t size, unsigned pieces,
                            const std::atomic<bool>& cancel,
                            const std::function<void(size_t produced)>& publish,
                            const std::atomic<size_t>* consumed, size_t leastLead,
                            SparePages* spare) {
  if (spare != nullptr) spare->Open();
  WindowedEnd end;
  try {
    end = Rounds(source, out, size, pieces, cancel, publish, consumed, leastLead, spare).Run();
  } catch (...) {
    end = WindowedEnd::kDoubt;  // out of memory
  }
  if (spare != nullptr) spare->Close();
  return end;
}

}  // namespace r1k
