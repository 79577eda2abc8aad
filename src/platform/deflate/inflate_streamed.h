// Inflating a zlib stream (RFC 1950/1951) on a thread of its own while the
// caller works on the bytes already produced: a PNG decoder, say, unfilters
// and hands on its scanlines while the rest is still being inflated.
//
// The inflate runs our DEFLATE decoder straight into the output buffer,
// block by block, publishing after each block how many bytes are final. A
// DEFLATE back-reference reaches at most 32 KiB back, so the bytes more than
// that below the published count are never read again by the inflate: the
// caller may then rewrite them (unfilter in place).
//
// Results are those of InflateInto: whenever our decoder cannot vouch for
// the stream (a decoding error, a wrong size, a bad header or Adler-32, no
// memory), libdeflate inflates it once more into a buffer of its own and
// settles it; the bytes the caller may not have touched yet are then copied
// from there.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>

#include "inflate_piece.h"
#include "platform/system/parallel.h"
#include "platform/system/spare_pages.h"
#include "stream_source.h"
#include "zlib_inflate.h"

namespace r1k {

class StreamedInflate {
 public:
  // Where a stream from memory is inflated: on a thread of its own from the
  // start, or first by the caller's own WaitWritable, block by block as it
  // waits for them (on the core that then reads them, for a machine whose
  // processors other work keeps busy), until a processor becomes free
  // (ProcessorsFreeingCheck): a thread of its own then takes over from the
  // next block. The caller that inflates must be the one thread that waits
  // and finishes.
  enum class Where { kOwnThread, kCallerFirst };

  // Starts inflating `stream` into exactly out[0, size), as `where` says;
  // when no thread can be started, the whole inflate runs here first.
  // stream and out must outlive the object (or the call to Finish). The
  // output's pages the caller gives to `spare` (rows it has done with) are
  // moved ahead of the output while the inflate runs, rather than given
  // back and faulted in fresh.
  //
  // With `leastLead` given, the caller reports with Consumed how far it has
  // used the output, as below, and the inflate keeps no more than about
  // kMostAhead (and at least leastLead) ahead of that: the output's pages
  // in use stay few however much faster than the caller the inflate runs.
  StreamedInflate(std::span<const uint8_t> stream, uint8_t* out, size_t size,
                  SparePages* spare = nullptr, size_t leastLead = kUnbounded,
                  Where where = Where::kOwnThread);
  static constexpr size_t kUnbounded = SIZE_MAX;
  static constexpr size_t kMostAhead = size_t{2} << 20;
  // The same for a stream read from `source` as the inflate needs it, in
  // rounds of `pieces` pieces (inflate_windowed.h). Where our decoder cannot
  // vouch for the stream, the bytes are no longer there for libdeflate:
  // Finish then answers kStreamGivenBack, and kUnreadable when the source
  // failed. source must outlive the object.
  // The caller reports with Consumed how far it has used the output and
  // waits (WaitWritable) for at most `leastLead` bytes past that; the
  // output's pages it gives to `spare` are reused ahead (InflateWindowed).
  StreamedInflate(StreamSource& source, uint8_t* out, size_t size, unsigned pieces,
                  size_t leastLead, SparePages* spare = nullptr);
  StreamedInflate(const StreamedInflate&) = delete;
  StreamedInflate& operator=(const StreamedInflate&) = delete;
  // Cancels and joins, as Cancel.
  ~StreamedInflate();

  // Waits until out[0, end) is final and no longer read by the inflate, so
  // that the caller may read and rewrite it: true then; false once the
  // inflate has failed (Finish tells why) or was cancelled. end is
  // at most size. One thread waits at a time. A caller that has to sleep
  // is woken only once kWakeBatchBytes more are final (or the inflate has
  // ended): one wake-up for several rows' work rather than one per block.
  bool WaitWritable(size_t end);
  static constexpr size_t kWakeBatchBytes = size_t{256} << 10;
  // Tells the inflate that the caller has used out[0, end): a windowed one
  // keeps no more than about a round (and at least leastLead) ahead of that,
  // one from memory given a leastLead about kMostAhead. From the caller's
  // thread, with end growing.
  void Consumed(size_t end);
  // True once the inflate has ended, well or not; the stream is then no
  // longer read.
  bool Ended() const;
  // Stops the inflate at its next block and waits for its thread to end.
  // The output's bytes are then unspecified past those made writable.
  void Cancel();
  // Waits for the end of the inflate: kDone when out[0, size) holds the
  // whole stream's output, else what went wrong (as InflateInto tells it,
  // or kCancelled, or kInflatedTwoWays).
  InflateStatus Finish();

 private:
  // The published progress: the bytes produced, shifted left by two, with
  // the state in the low bits.
  enum State : uint64_t { kRunning = 0, kSucceeded = 1, kFailed = 2 };

  // How far our own decoder got: kMore while blocks are left.
  enum class Pass { kMore, kVouched, kCancelled, kDoubt };

  void Start();
  void Run();
  InflateStatus RunWindowed();
  Pass Decode();
  Pass DecodeBlock();
  void End(Pass pass);
  bool InflateHere(size_t end);
  InflateStatus Settle(size_t produced, uint32_t adler);
  void Publish(size_t produced, State state);
  void WaitForCaller(size_t produced);
  void ReleaseWaitForCaller();
  void Join();

  const std::span<const uint8_t> stream_;
  StreamSource* const source_ = nullptr;
  const unsigned pieces_ = 1;
  const size_t least_lead_ = 0;
  SparePages* const spare_ = nullptr;
  const size_t most_ahead_ = kUnbounded;  // from memory: how far past Consumed
  uint8_t* const out_;
  const size_t size_;
  std::atomic<uint64_t> progress_{kRunning};
  // Set by a sleeping caller: Publish wakes it once this many bytes exist.
  std::atomic<uint64_t> wake_at_{UINT64_MAX};
  std::atomic<bool> cancel_{false};
  std::atomic<size_t> consumed_{0};
  // Set by the inflate waiting for the caller: Consumed wakes it once the
  // caller has used this much.
  std::atomic<uint64_t> caller_wake_at_{UINT64_MAX};
  InflateStatus failure_ = InflateStatus::kDone;  // written before kFailed is published
  // The decode of a stream from memory, block by block: on the caller's
  // thread while `here_`, then on thread_ (which takes them over when it
  // starts).
  std::unique_ptr<InflatePiece> piece_;
  size_t produced_ = 0;  // published last
  uint32_t adler_ = 1;   // of out_[0, produced_)
  size_t next_move_ = 0;  // the output's length at which spare pages move next
  bool here_ = false;
  ProcessorsFreeingCheck freeing_;  // while here_: whether a processor is free
  std::thread thread_;
};

}  // namespace r1k
