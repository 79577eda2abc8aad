#include "inflate_streamed.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>

#include "inflate_piece.h"
#include "inflate_windowed.h"
#include "platform/system/counter_wait.h"
#include "platform/system/large_buffer.h"
#include "zlib_framing.h"

namespace r1k {
namespace {

// Spare pages are moved this far past the output, each time it has grown
// by a huge page: about what the caller keeps behind it.
constexpr size_t kSpareAhead = size_t{8} << 20;
constexpr size_t kSpareStep = size_t{2} << 20;

}  // namespace

StreamedInflate::StreamedInflate(std::span<const uint8_t> stream, uint8_t* out, size_t size,
                                 SparePages* spare, size_t leastLead)
    : stream_(stream),
      spare_(spare),
      most_ahead_(leastLead == kUnbounded ? kUnbounded
                                          : std::max(kMostAhead, leastLead + kWakeBatchBytes)),
      out_(out),
      size_(size) {
  Start();
}

StreamedInflate::StreamedInflate(StreamSource& source, uint8_t* out, size_t size, unsigned pieces,
                                 size_t leastLead, SparePages* spare)
    : source_(&source), pieces_(pieces), least_lead_(leastLead), spare_(spare), out_(out),
      size_(size) {
  Start();
}

void StreamedInflate::Start() {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    Run();  // no thread to be had: the whole inflate first
  }
}

StreamedInflate::~StreamedInflate() { Cancel(); }

void StreamedInflate::Join() {
  if (thread_.joinable()) thread_.join();
}

void StreamedInflate::Cancel() {
  cancel_.store(true, std::memory_order_relaxed);
  ReleaseWaitForCaller();
  Join();
}

InflateStatus StreamedInflate::Finish() {
  ReleaseWaitForCaller();  // the caller waits for nothing more
  Join();
  return (progress_.load(std::memory_order_acquire) & 3) == kSucceeded ? InflateStatus::kDone
                                                                       : failure_;
}

bool StreamedInflate::Ended() const {
  return (progress_.load(std::memory_order_acquire) & 3) != kRunning;
}

// The count is stored before the caller's wake-up point is read, against
// the caller storing that point before it reads the count (all
// sequentially consistent): either the caller sees the new count or this
// sees the point, so no wake-up is lost.
void StreamedInflate::Publish(size_t produced, State state) {
  progress_.store(uint64_t{produced} << 2 | state, std::memory_order_seq_cst);
  if (state != kRunning || produced >= wake_at_.load(std::memory_order_seq_cst)) {
    progress_.notify_all();
  }
}

// The same handshake the other way round: the caller stores its count
// before it reads the inflate's wake-up point, the inflate its point before
// it reads the count.
void StreamedInflate::Consumed(size_t end) {
  consumed_.store(end, std::memory_order_seq_cst);
  if (end >= caller_wake_at_.load(std::memory_order_seq_cst)) consumed_.notify_one();
}

// Lets an inflate waiting for the caller go on for good.
void StreamedInflate::ReleaseWaitForCaller() {
  consumed_.store(SIZE_MAX, std::memory_order_seq_cst);
  consumed_.notify_one();
}

// Until the caller is at most most_ahead_ behind `produced` (or the
// inflate is cancelled); a wait is woken once there is room for
// kWakeBatchBytes more, one wake-up for several blocks.
void StreamedInflate::WaitForCaller(size_t produced) {
  if (most_ahead_ == kUnbounded || produced <= most_ahead_) return;
  const size_t least = produced - most_ahead_;
  if (SpinBriefly([&] { return consumed_.load(std::memory_order_acquire) >= least; })) return;
  for (;;) {
    caller_wake_at_.store(std::min<uint64_t>(uint64_t{least} + kWakeBatchBytes, size_),
                          std::memory_order_seq_cst);
    const size_t consumed = consumed_.load(std::memory_order_seq_cst);
    if (consumed >= least) break;
    consumed_.wait(consumed, std::memory_order_acquire);
  }
  caller_wake_at_.store(UINT64_MAX, std::memory_order_relaxed);
}

bool StreamedInflate::WaitWritable(size_t end) {
  uint64_t progress = progress_.load(std::memory_order_acquire);
  bool slept = false;
  for (int spins = 0;; ++spins) {
    const uint64_t state = progress & 3;
    const uint64_t produced = progress >> 2;
    if (state != kRunning ||
        (produced >= kInflateWindow && end <= produced - kInflateWindow)) {
      // Only a caller that slept has set a point; the others leave the
      // line Publish reads alone.
      if (slept) wake_at_.store(UINT64_MAX, std::memory_order_relaxed);
      return state == kRunning || state == kSucceeded;
    }
    if (spins < kSpinsBeforeSleep) {
      SpinPause();
      progress = progress_.load(std::memory_order_acquire);
      continue;
    }
    // The windowed inflate keeps going until it is kWakeBatchBytes further
    // than any caller may wait for (RunWindowed), so this point is reached.
    const uint64_t wake_at = std::min<uint64_t>(uint64_t{end} + kInflateWindow + kWakeBatchBytes, size_);
    wake_at_.store(wake_at, std::memory_order_seq_cst);
    slept = true;
    const uint64_t now = progress_.load(std::memory_order_seq_cst);
    if (now == progress) progress_.wait(progress, std::memory_order_acquire);
    progress = progress_.load(std::memory_order_acquire);
  }
}

// Block by block into out_, each block's bytes added to `adler` and then
// published. `produced` is the count published last, `adler` that of its
// bytes.
StreamedInflate::Pass StreamedInflate::Decode(size_t& produced, uint32_t& adler) {
  if (!ZlibHeaderValid(stream_)) return Pass::kDoubt;
  const std::span<const uint8_t> deflate = stream_.subspan(kZlibHeaderBytes);
  auto piece = std::make_unique<InflatePiece>();
  piece->StartDirect(deflate, 0, out_, size_);
  size_t next_move = 0;  // the output's length at which spare pages move next
  for (BlockEnd end = BlockEnd::kMore; end != BlockEnd::kFinal;) {
    WaitForCaller(produced);
    if (cancel_.load(std::memory_order_relaxed)) return Pass::kCancelled;
    if (spare_ != nullptr && produced >= next_move) {
      // Nothing past `produced` is read before the blocks to come write it.
      spare_->MoveAhead(out_ + produced, out_ + std::min(size_, produced + kSpareAhead));
      next_move = produced + kSpareStep;
    }
    end = piece->DecodeBlock();
    if (end == BlockEnd::kError) return Pass::kDoubt;
    const size_t now = piece->Produced();
    adler = libdeflate_adler32(adler, out_ + produced, now - produced);
    produced = now;
    Publish(produced, kRunning);
  }
  // The Adler-32 follows the final block's last byte.
  const uint64_t end_byte = (piece->Position() + 7) / 8;
  if (produced != size_ || deflate.size() - end_byte < kAdler32Bytes) return Pass::kDoubt;
  return LoadAdler32(deflate.data() + end_byte) == adler ? Pass::kVouched : Pass::kDoubt;
}

// libdeflate's verdict on the whole stream, inflated into a buffer of its
// own (the caller may be reading the rows in out_ already). On success the
// bytes the caller has not been allowed to touch are copied into out_; the
// ones before must be those our decoder produced.
InflateStatus StreamedInflate::Settle(size_t produced, uint32_t adler) {
  if (cancel_.load(std::memory_order_relaxed)) return InflateStatus::kCancelled;
  LargeBuffer own = AllocateLarge(size_);
  if (!own) return InflateStatus::kOutOfMemory;
  const InflateStatus status = InflateInto(stream_, own.get(), size_);
  if (status != InflateStatus::kDone) return status;
  if (libdeflate_adler32(1, own.get(), produced) != adler) return InflateStatus::kInflatedTwoWays;
  const size_t from = produced > kInflateWindow ? produced - kInflateWindow : 0;
  std::memcpy(out_ + from, own.get() + from, size_ - from);
  return InflateStatus::kDone;
}

InflateStatus StreamedInflate::RunWindowed() {
  const std::function<void(size_t)> publish = [this](size_t produced) {
    Publish(produced, kRunning);
  };
  switch (InflateWindowed(*source_, out_, size_, pieces_, cancel_, publish, &consumed_,
                          least_lead_ + kWakeBatchBytes, spare_)) {
    case WindowedEnd::kVouched:
      return InflateStatus::kDone;
    case WindowedEnd::kCancelled:
      return InflateStatus::kCancelled;
    case WindowedEnd::kUnreadable:
      return InflateStatus::kUnreadable;
    case WindowedEnd::kDoubt:
      break;
  }
  return InflateStatus::kStreamGivenBack;
}

void StreamedInflate::Run() {
  if (source_ != nullptr) {
    const InflateStatus status = RunWindowed();
    if (status == InflateStatus::kDone) {
      Publish(size_, kSucceeded);
    } else {
      failure_ = status;
      Publish(progress_.load(std::memory_order_relaxed) >> 2, kFailed);
    }
    return;
  }
  size_t produced = 0;
  uint32_t adler = 1;
  Pass pass = Pass::kDoubt;
  if (spare_ != nullptr) spare_->Open();
  try {
    pass = Decode(produced, adler);
  } catch (...) {
    pass = Pass::kDoubt;  // out of memory: libdeflate needs none of its own
  }
  if (spare_ != nullptr) spare_->Close();
  InflateStatus status =
      pass == Pass::kVouched ? InflateStatus::kDone : InflateStatus::kCancelled;
  if (pass == Pass::kDoubt) {
    try {
      status = Settle(produced, adler);
    } catch (...) {
      status = InflateStatus::kOutOfMemory;
    }
  }
  if (status == InflateStatus::kDone) {
    Publish(size_, kSucceeded);
  } else {
    failure_ = status;
    Publish(produced, kFailed);
  }
}

}  // namespace r1k
