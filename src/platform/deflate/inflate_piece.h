// A run of DEFLATE blocks (RFC 1951) decoded from a block boundary, block by
// block.
//
// A direct piece starts where the stream starts and writes bytes into the
// caller's buffer. A speculative piece starts somewhere inside the stream and
// does not know the 32 KiB of output before it: it writes 16-bit symbols,
// where 256 + i stands for byte i of that unknown window (i = 0 is the
// oldest), and a back-reference into the window copies those markers. Once
// the last 32 KiB it produced hold no marker, nothing later can reach the
// unknown window any more, and it goes on in plain bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "inflate_bits.h"
#include "inflate_huffman.h"
#include "platform/system/large_buffer.h"

namespace r1k {

inline constexpr size_t kInflateWindow = 32768;

enum class BlockEnd { kMore, kFinal, kError };

class InflatePiece {
 public:
  // `deflate` is the raw DEFLATE data (bits after it read as zeros, and a
  // block that uses them is an error); `bit` a block start within it. The
  // output goes to out[history, capacity); out[0, history) is what the
  // stream produced before `bit`, which back-references may reach.
  void StartDirect(std::span<const uint8_t> deflate, uint64_t bit, uint8_t* out, size_t capacity,
                   size_t history = 0);
  // False when the buffers cannot be had. At most `capacity` bytes may be
  // produced.
  bool StartSpeculative(std::span<const uint8_t> deflate, uint64_t bit, size_t capacity);

  // Decodes the block at the current position.
  BlockEnd DecodeBlock();
  // True when the bits after the block just decoded begin a block header that
  // parses (a cheap check that a speculative start was a real block start).
  bool NextHeaderParses();

  uint64_t Position() const { return bits_.Position(); }
  size_t Produced() const { return WideCount() + NarrowCount(); }

  // The speculative output: first the symbols written before the switch to
  // bytes, then the bytes.
  const uint16_t* Wide() const { return wide_data_ + kInflateWindow; }
  size_t WideCount() const {
    return wide_data_ == nullptr ? 0 : static_cast<size_t>((bytes_ ? wide_end_ : wide_pos_) - Wide());
  }
  const uint8_t* Narrow() const {
    if (narrow_data_ == nullptr) return nullptr;  // no byte ever written
    return narrow_data_ + (direct_ ? 0 : kInflateWindow);
  }
  size_t NarrowCount() const {
    return narrow_data_ == nullptr ? 0 : static_cast<size_t>(narrow_pos_ - Narrow());
  }

  // Gives the pages of the first `bytes` bytes of the wide (in symbols) or
  // narrow output back to the system; their contents are gone.
  void ReleaseWide(size_t symbols);
  void ReleaseNarrow(size_t bytes);
  void Free();

  // From now on the buffers stay for the next start, whose capacity they
  // hold: Free forgets the output and the Release calls give nothing back.
  // For a piece started again and again (the windowed inflate's rounds):
  // pages faulted in once, rather than every time, and no page tables
  // changed while other threads run.
  void KeepBuffers() { keep_ = true; }

 private:
  bool DecodeStored();
  bool DecodeCompressed(const LitLenTable& litlen, const DistTable& dist);
  bool SwitchToBytes();

  InflateBits bits_;
  bool direct_ = false;
  bool bytes_ = false;  // writing plain bytes (direct, or after the switch)
  size_t capacity_ = 0;
  bool keep_ = false;
  size_t wide_capacity_ = 0;    // the capacity wide_ was allocated for
  size_t narrow_capacity_ = 0;  // and narrow_
  LargeBuffer wide_;
  uint16_t* wide_data_ = nullptr;
  uint16_t* wide_pos_ = nullptr;
  uint16_t* wide_end_ = nullptr;      // where the symbols stopped (after the switch)
  uint16_t* last_marker_ = nullptr;   // the latest symbol that may be a marker
  LargeBuffer narrow_;
  uint8_t* narrow_data_ = nullptr;    // the window base for bytes
  uint8_t* narrow_pos_ = nullptr;
  uint8_t* narrow_limit_ = nullptr;
  std::unique_ptr<LitLenTable> litlen_ = std::make_unique<LitLenTable>();
  std::unique_ptr<DistTable> dist_ = std::make_unique<DistTable>();
};

}  // namespace r1k
