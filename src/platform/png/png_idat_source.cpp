#include "png_idat_source.h"

#include <libdeflate.h>

#include <algorithm>

namespace r1k {

PngIdatSource::PngIdatSource(const File& file, std::vector<PngIdatChunk> chunks)
    : file_(file), chunks_(std::move(chunks)) {
  starts_.reserve(chunks_.size());
  for (const PngIdatChunk& c : chunks_) {
    starts_.push_back(size_);
    size_ += c.length;
  }
  states_ = std::make_unique<std::atomic<uint8_t>[]>(chunks_.size());
  for (size_t k = 0; k < chunks_.size(); ++k) states_[k].store(kUnread, std::memory_order_relaxed);
}

bool PngIdatSource::LoadChunk(size_t k, uint8_t* stream) {
  std::atomic<uint8_t>& state = states_[k];
  uint8_t now = state.load(std::memory_order_acquire);
  if (now == kUnread && state.compare_exchange_strong(now, kReading, std::memory_order_acquire)) {
    // This thread reads it; any other that needs it waits below.
    const PngIdatChunk& c = chunks_[k];
    uint8_t* const to = stream + starts_[k];
    static const uint8_t kType[4] = {'I', 'D', 'A', 'T'};
    const bool ok = file_.ReadAt(c.offset, to, c.length) &&
                    libdeflate_crc32(libdeflate_crc32(0, kType, 4), to, c.length) == c.crc;
    state.store(ok ? kRead : kFailed, std::memory_order_release);
    state.notify_all();
    return ok;
  }
  while ((now = state.load(std::memory_order_acquire)) == kReading) state.wait(kReading);
  return now == kRead;
}

bool PngIdatSource::Load(uint64_t from, uint64_t to, uint8_t* stream) {
  if (from >= to) return true;
  // The payload holding `from`, and each after it that begins before `to`.
  size_t k = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), from) -
                                 starts_.begin());
  if (k > 0) --k;
  for (; k < chunks_.size() && starts_[k] < to; ++k) {
    if (chunks_[k].length > 0 && !LoadChunk(k, stream)) return false;
  }
  return true;
}

}  // namespace r1k
