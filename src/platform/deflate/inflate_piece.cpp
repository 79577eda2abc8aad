#include "inflate_piece.h"

#include <sys/mman.h>

#include <cstring>

#include "inflate_fast_loop.h"

namespace r1k {
namespace {

// Room past the write position that lets a match be copied a word at a time
// (the last word may run past the match's end).
constexpr size_t kCopySlack = 16;

// Copies a match of `len` symbols from `dist` symbols back. Without room for
// a whole word past its end, or for a distance shorter than a word, symbol
// by symbol.
template <class Sym>
inline void CopyMatch(Sym* pos, size_t dist, size_t len, const Sym* end) {
  constexpr size_t kWord = 8 / sizeof(Sym);
  const Sym* src = pos - dist;
  if (dist >= kWord && static_cast<size_t>(end - pos) >= len + kCopySlack) {
    Sym* const stop = pos + len;
    do {
      std::memcpy(pos, src, 8);
      pos += kWord;
      src += kWord;
    } while (pos < stop);
  } else if (dist == 1 && sizeof(Sym) == 1) {
    std::memset(pos, static_cast<int>(*src), len);
  } else {
    for (size_t k = 0; k < len; ++k) pos[k] = src[k];
  }
}

// CopyMatch for window symbols, telling whether the match may hold a marker
// (a symbol above 255). Copied a word at a time, the words are OR-ed
// together; a marker in the few symbols a last word copies past the match
// only makes the answer cautious.
inline bool CopyMatchSeesMarker(uint16_t* pos, size_t dist, size_t len, const uint16_t* end) {
  const uint16_t* src = pos - dist;
  if (dist >= 4 && static_cast<size_t>(end - pos) >= len + kCopySlack) {
    uint16_t* const stop = pos + len;
    uint64_t seen = 0;
    do {
      uint64_t word;
      std::memcpy(&word, src, 8);
      std::memcpy(pos, &word, 8);
      seen |= word;
      pos += 4;
      src += 4;
    } while (pos < stop);
    return (seen & 0xFF00FF00FF00FF00u) != 0;
  }
  uint16_t seen = 0;
  for (size_t k = 0; k < len; ++k) {
    pos[k] = src[k];
    seen |= pos[k];
  }
  return seen >= 256;
}

// The Huffman-coded data of one block. Each round starts with at least 56
// buffered bits, enough for a length, its extra bits, a distance and its
// extra bits (15 + 5 + 15 + 13), or for a literal and a length with its
// extra bits. With kTrack, matches whose source may hold window markers are
// copied one by one so that the latest marker is known.
template <class Sym, bool kTrack>
bool DecodeSymbols(InflateBits& bits_io, const LitLenTable& litlen, const DistTable& dist,
                   Sym* const base, Sym*& pos_io, Sym* const end, Sym*& marker_io) {
  switch (DecodeFast<Sym, kTrack>(bits_io, litlen, dist, base, pos_io, end, marker_io)) {
    case FastLoopEnd::kBlockEnd:
      return true;
    case FastLoopEnd::kInvalid:
      return false;
    case FastLoopEnd::kNearEnd:
      break;  // the rest symbol by symbol
  }
  InflateBits bits = bits_io;  // a local copy, kept in registers
  Sym* pos = pos_io;
  Sym* marker = marker_io;
  bool ok = false;
  for (;;) {
    bits.Refill();
    uint32_t len;
    uint32_t e = DecodeLitLen(bits, litlen, len);
    if (EntryKind(e) == kInflateLiteral) {
      if (pos == end) break;
      *pos++ = static_cast<Sym>(EntryValue(e));
      // A second literal, or a length and its extra bits, fit in the bits
      // left over.
      e = DecodeLitLen(bits, litlen, len);
      if (EntryKind(e) == kInflateLiteral) {
        if (pos == end) break;
        *pos++ = static_cast<Sym>(EntryValue(e));
        continue;
      }
      bits.Refill();
    }
    if (EntryKind(e) != kInflateLength) {
      ok = EntryKind(e) == kInflateEnd;
      break;
    }
    uint32_t d;
    const uint32_t de = DecodeDist(bits, dist, d);
    if (EntryKind(de) != kInflateDistance) break;
    if (d > static_cast<size_t>(pos - base) || len > static_cast<size_t>(end - pos)) break;
    if constexpr (kTrack) {
      if (pos - d > marker) {
        CopyMatch(pos, d, len, end);
      } else if (CopyMatchSeesMarker(pos, d, len, end)) {
        marker = pos + len - 1;
      }
    } else {
      CopyMatch(pos, d, len, end);
    }
    pos += len;
  }
  bits_io = bits;
  pos_io = pos;
  marker_io = marker;
  return ok;
}

// A piece's private buffers, in ordinary pages: each ends in a partly used
// page, and with huge pages that could hold up to 2 MiB more than it needs
// (measured: no slower on 15 cores, a dozen MiB less at the peak).
LargeBuffer AllocatePrivate(size_t bytes) {
  LargeBuffer buffer = AllocateLarge(bytes);
#ifdef MADV_NOHUGEPAGE
  if (buffer) ::madvise(buffer.get(), bytes, MADV_NOHUGEPAGE);
#endif
  return buffer;
}

}  // namespace

void InflatePiece::StartDirect(std::span<const uint8_t> deflate, uint64_t bit, uint8_t* out,
                               size_t capacity, size_t history) {
  bits_ = InflateBits(deflate.data(), deflate.size());
  bits_.Seek(bit);
  direct_ = true;
  bytes_ = true;
  capacity_ = capacity;
  wide_data_ = wide_pos_ = wide_end_ = last_marker_ = nullptr;
  narrow_data_ = out;
  narrow_pos_ = out + history;
  narrow_limit_ = out + capacity;
}

bool InflatePiece::StartSpeculative(std::span<const uint8_t> deflate, uint64_t bit,
                                    size_t capacity) {
  // A retry at a later position, or a kept buffer, holds as many symbols.
  const bool reuse = wide_ && wide_capacity_ >= capacity;
  if (!reuse) {
    wide_.reset();
    wide_capacity_ = 0;
  }
  if (!keep_) {
    narrow_.reset();
    narrow_capacity_ = 0;
  }
  narrow_data_ = narrow_pos_ = narrow_limit_ = nullptr;
  wide_end_ = nullptr;
  bits_ = InflateBits(deflate.data(), deflate.size());
  bits_.Seek(bit);
  direct_ = false;
  bytes_ = false;
  capacity_ = capacity;
  if (capacity > (SIZE_MAX / 2) - kInflateWindow - kCopySlack) return false;
  if (!reuse) {
    wide_ = AllocatePrivate((kInflateWindow + capacity + kCopySlack) * sizeof(uint16_t));
    if (!wide_) return false;
    wide_capacity_ = capacity;
  }
  wide_data_ = reinterpret_cast<uint16_t*>(wide_.get());
  for (size_t i = 0; i < kInflateWindow; ++i) wide_data_[i] = static_cast<uint16_t>(256 + i);
  wide_pos_ = wide_data_ + kInflateWindow;
  last_marker_ = wide_pos_ - 1;
  return true;
}

void InflatePiece::Free() {
  if (!keep_) {
    wide_.reset();
    narrow_.reset();
    wide_capacity_ = narrow_capacity_ = 0;
  }
  wide_data_ = wide_pos_ = wide_end_ = last_marker_ = nullptr;
  if (!direct_) narrow_data_ = narrow_pos_ = narrow_limit_ = nullptr;
}

void InflatePiece::ReleaseWide(size_t symbols) {
  if (!keep_) ReleasePagesWithin(wide_data_, (kInflateWindow + symbols) * 2);
}

void InflatePiece::ReleaseNarrow(size_t bytes) {
  if (!keep_) ReleasePagesWithin(narrow_data_, kInflateWindow + bytes);
}

bool InflatePiece::SwitchToBytes() {
  if (!narrow_ || narrow_capacity_ < capacity_) {
    narrow_.reset();
    narrow_capacity_ = 0;
    narrow_ = AllocatePrivate(kInflateWindow + capacity_ + kCopySlack);
    if (!narrow_) return false;
    narrow_capacity_ = capacity_;
  }
  narrow_data_ = narrow_.get();
  const uint16_t* window = wide_pos_ - kInflateWindow;
  for (size_t i = 0; i < kInflateWindow; ++i) narrow_data_[i] = static_cast<uint8_t>(window[i]);
  narrow_pos_ = narrow_data_ + kInflateWindow;
  bytes_ = true;
  // What the symbols already used of the capacity is no longer available.
  narrow_limit_ = narrow_pos_ + (capacity_ - static_cast<size_t>(wide_pos_ - Wide()));
  wide_end_ = wide_pos_;
  return true;
}

bool InflatePiece::DecodeStored() {
  bits_.Drop(bits_.left & 7);  // to the byte boundary
  bits_.Refill();
  const uint32_t len = bits_.Bits(16);
  const uint32_t nlen = (bits_.buf >> 16) & 0xffff;
  bits_.Drop(32);
  if (len != (~nlen & 0xffff) || bits_.Overran()) return false;
  const uint64_t byte = bits_.Position() / 8;
  const uint64_t size = static_cast<uint64_t>(bits_.end - bits_.begin);
  if (len > size - byte) return false;
  const uint8_t* src = bits_.begin + byte;
  if (bytes_) {
    if (len > static_cast<size_t>(narrow_limit_ - narrow_pos_)) return false;
    if (len > 0) std::memcpy(narrow_pos_, src, len);
    narrow_pos_ += len;
  } else {
    if (len > capacity_ - static_cast<size_t>(wide_pos_ - Wide())) return false;
    for (uint32_t i = 0; i < len; ++i) wide_pos_[i] = src[i];
    wide_pos_ += len;
  }
  bits_.Seek((byte + len) * 8);
  return true;
}

bool InflatePiece::DecodeCompressed(const LitLenTable& litlen, const DistTable& dist) {
  if (bytes_) {
    uint8_t* unused = nullptr;
    return DecodeSymbols<uint8_t, false>(bits_, litlen, dist, narrow_data_, narrow_pos_,
                                         narrow_limit_, unused);
  }
  uint16_t* const limit = wide_data_ + kInflateWindow + capacity_;
  return DecodeSymbols<uint16_t, true>(bits_, litlen, dist, wide_data_, wide_pos_, limit,
                                       last_marker_);
}

BlockEnd InflatePiece::DecodeBlock() {
  bits_.Refill();
  const bool final = bits_.Bits(1) != 0;
  const uint32_t type = bits_.Bits(3) >> 1;
  bits_.Drop(3);
  bool ok = false;
  switch (type) {
    case 0:
      ok = DecodeStored();
      break;
    case 1:
      ok = DecodeCompressed(FixedLitLenTable(), FixedDistTable());
      break;
    case 2:
      ok = ReadDynamicTables(bits_, *litlen_, *dist_) && DecodeCompressed(*litlen_, *dist_);
      break;
    default:
      break;
  }
  if (!ok || bits_.Overran()) return BlockEnd::kError;
  if (!bytes_ && wide_pos_ - last_marker_ > static_cast<ptrdiff_t>(kInflateWindow)) {
    if (!SwitchToBytes()) return BlockEnd::kError;
  }
  return final ? BlockEnd::kFinal : BlockEnd::kMore;
}

bool InflatePiece::NextHeaderParses() {
  InflateBits bits = bits_;
  bits.Refill();
  const uint32_t type = bits.Bits(3) >> 1;
  bits.Drop(3);
  if (type == 1) return true;
  if (type == 2) {
    auto litlen = std::make_unique<LitLenTable>();
    auto dist = std::make_unique<DistTable>();
    return ReadDynamicTables(bits, *litlen, *dist) && !bits.Overran();
  }
  if (type == 0) {
    bits.Drop(bits.left & 7);
    bits.Refill();
    return bits.Bits(16) == (~(bits.buf >> 16) & 0xffff) && !bits.Overran();
  }
  return false;
}

}  // namespace r1k
