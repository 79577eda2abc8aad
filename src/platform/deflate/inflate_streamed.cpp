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
                                 SparePages* spare, size_t leastLead, Where where)
    : stream_(stream),
      spare_(spare),
      most_ahead_(leastLead == kUnbounded ? kUnbounded
                                          : std::max(kMostAhead, leastLead + kWakeBatchBytes)),
      out_(out),
      size_(size) {
  here_ = where == Where::kCallerFirst;
  if (here_) {
    if (spare_ != nullptr) spare_->Open();
    return;
  }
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
  if (here_ && !Ended()) End(Pass::kCancelled);
  ReleaseWaitForCaller();
  Join();
}

InflateStatus StreamedInflate::Finish() {
  if (here_) InflateHere(size_);  // to the end, unless a thread takes over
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

// The caller's own inflate, block by block until out[0, end) is final or
// the stream has ended: true then. False once a processor has become free
// meanwhile and a thread of its own has taken the rest over (here_ is then
// false).
bool StreamedInflate::InflateHere(size_t end) {
  for (;;) {
    const uint64_t progress = progress_.load(std::memory_order_relaxed);
    if ((progress & 3) != kRunning) return true;
    const uint64_t produced = progress >> 2;
    if (produced >= kInflateWindow && end <= produced - kInflateWindow) return true;
    if (cancel_.load(std::memory_order_relaxed)) {
      End(Pass::kCancelled);
      continue;
    }
    if (freeing_.Due(1) > 1) {
      here_ = false;
      Start();  // from the next block on
      return false;
    }
    const Pass pass = DecodeBlock();
    if (pass != Pass::kMore) End(pass);
  }
}

bool StreamedInflate::WaitWritable(size_t end) {
  if (here_ && InflateHere(end)) {
    const uint64_t state = progress_.load(std::memory_order_relaxed) & 3;
    return state == kRunning || state == kSucceeded;
  }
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

// One more block into out_ (the first call starts the decode), its bytes
// added to adler_ and published: kMore while blocks are left, else whether
// our decoder vouches for the stream.
StreamedInflate::Pass StreamedInflate::DecodeBlock() {
  try {
    if (piece_ == nullptr) {
      if (!ZlibHeaderValid(stream_)) return Pass::kDoubt;
      piece_ = std::make_unique<InflatePiece>();
      piece_->StartDirect(stream_.subspan(kZlibHeaderBytes), 0, out_, size_);
    }
    if (spare_ != nullptr && produced_ >= next_move_) {
      // Nothing past produced_ is read before the blocks to come write it.
      spare_->MoveAhead(out_ + produced_, out_ + std::min(size_, produced_ + kSpareAhead));
      next_move_ = produced_ + kSpareStep;
    }
    const BlockEnd end = piece_->DecodeBlock();
    if (end == BlockEnd::kError) return Pass::kDoubt;
    const size_t now = piece_->Produced();
    adler_ = libdeflate_adler32(adler_, out_ + produced_, now - produced_);
    produced_ = now;
    if (end != BlockEnd::kFinal) {
      Publish(produced_, kRunning);
      return Pass::kMore;
    }
  } catch (...) {
    return Pass::kDoubt;  // out of memory: libdeflate needs none of its own
  }
  // The Adler-32 follows the final block's last byte.
  const std::span<const uint8_t> deflate = stream_.subspan(kZlibHeaderBytes);
  const uint64_t end_byte = (piece_->Position() + 7) / 8;
  if (produced_ != size_ || deflate.size() - end_byte < kAdler32Bytes) return Pass::kDoubt;
  return LoadAdler32(deflate.data() + end_byte) == adler_ ? Pass::kVouched : Pass::kDoubt;
}

// Block by block from where the decode stands, each block's bytes
// published, keeping within most_ahead_ of the caller.
StreamedInflate::Pass StreamedInflate::Decode() {
  for (;;) {
    WaitForCaller(produced_);
    if (cancel_.load(std::memory_order_relaxed)) return Pass::kCancelled;
    const Pass pass = DecodeBlock();
    if (pass != Pass::kMore) return pass;
  }
}

// The end of a stream from memory: libdeflate settles what our decoder
// could not vouch for, and the verdict is published.
void StreamedInflate::End(Pass pass) {
  if (spare_ != nullptr) spare_->Close();
  InflateStatus status =
      pass == Pass::kVouched ? InflateStatus::kDone : InflateStatus::kCancelled;
  if (pass == Pass::kDoubt) {
    try {
      status = Settle(produced_, adler_);
    } catch (...) {
      status = InflateStatus::kOutOfMemory;
    }
  }
  if (status == InflateStatus::kDone) {
    Publish(size_, kSucceeded);
  } else {
    failure_ = status;
    Publish(produced_, kFailed);
  }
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
  if (spare_ != nullptr) spare_->Open();  // already, when the caller began
  End(Decode());
}

}  // namespace r1k
