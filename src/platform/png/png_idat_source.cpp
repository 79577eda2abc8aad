#include "png_idat_source.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

namespace r1k {
namespace {

constexpr uint32_t kPieceBytes = uint32_t{1} << 20;
// A piece holding a range's last byte ends at most this far past it.
static_assert(kPieceBytes <= kLoadSlackBytes);

}  // namespace

PngIdatSource::PngIdatSource(const File& file, std::vector<PngIdatChunk> chunks)
    : file_(file), chunks_(std::move(chunks)) {
  pieces_left_ = std::make_unique<std::atomic<uint32_t>[]>(chunks_.size());
  for (size_t c = 0; c < chunks_.size(); ++c) {
    const PngIdatChunk& chunk = chunks_[c];
    first_piece_.push_back(pieces_.size());
    uint32_t count = 0;
    for (uint32_t at = 0; at < chunk.length; at += kPieceBytes, ++count) {
      const uint32_t length = std::min(kPieceBytes, chunk.length - at);
      // A chunk of 2.5 MiB becomes pieces of 1, 1 and 0.5 MiB. No piece spans two chunks, so its
      // CRC counts towards one chunk.
      pieces_.push_back({static_cast<uint32_t>(c), length, size_ + at, chunk.offset + at, 0});
      starts_.push_back(size_ + at);
    }
    pieces_left_[c].store(count, std::memory_order_relaxed);
    size_ += chunk.length;
  }
  // The closing entry gives the last chunk an end too: chunk c owns the pieces from
  // first_piece_[c] up to first_piece_[c + 1].
  first_piece_.push_back(pieces_.size());
  states_ = std::make_unique<std::atomic<uint8_t>[]>(pieces_.size());
  for (size_t k = 0; k < pieces_.size(); ++k) states_[k].store(kUnread, std::memory_order_relaxed);
}

// The chunk's CRC from its pieces' (all read), after its type's.
bool PngIdatSource::CheckChunk(uint32_t chunk) const {
  static const uint8_t kType[4] = {'I', 'D', 'A', 'T'};
  uLong crc = libdeflate_crc32(0, kType, 4);
  for (size_t k = first_piece_[chunk]; k < first_piece_[chunk + 1]; ++k) {
    crc = crc32_combine(crc, pieces_[k].crc, static_cast<z_off_t>(pieces_[k].length));
  }
  return static_cast<uint32_t>(crc) == chunks_[chunk].crc;
}

bool PngIdatSource::LoadPiece(size_t k, uint8_t* stream) {
  std::atomic<uint8_t>& state = states_[k];
  uint8_t now = state.load(std::memory_order_acquire);
  if (now == kUnread && state.compare_exchange_strong(now, kReading, std::memory_order_acquire)) {
    // This thread reads it; any other that needs it waits below.
    Piece& p = pieces_[k];
    uint8_t* const to = stream + p.start;
    bool ok = file_.ReadAt(p.offset, to, p.length);
    if (ok) p.crc = libdeflate_crc32(0, to, p.length);
    // The last piece of a chunk to arrive checks the chunk.
    if (ok && pieces_left_[p.chunk].fetch_sub(1, std::memory_order_acq_rel) == 1) {
      ok = CheckChunk(p.chunk);
    }
    // Release publishes the bytes to threads that load the state with acquire. A failed piece
    // stays failed and is not read again.
    state.store(ok ? kRead : kFailed, std::memory_order_release);
    state.notify_all();
    return ok;
  }
  while ((now = state.load(std::memory_order_acquire)) == kReading) state.wait(kReading);
  return now == kRead;
}

bool PngIdatSource::Load(uint64_t from, uint64_t to, uint8_t* stream) {
  if (from >= to) return true;
  // The piece holding `from`, and each after it that begins before `to`.
  size_t k = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), from) -
                                 starts_.begin());
  // upper_bound gives the first start past from, so the piece before it is the one wanted.
  if (k > 0) --k;
  for (; k < pieces_.size() && starts_[k] < to; ++k) {
    if (!LoadPiece(k, stream)) return false;
  }
  return true;
}

}  // namespace r1k
