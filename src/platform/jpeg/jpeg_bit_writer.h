// The encoder's output: a 4096-byte buffer in front of the sink, and the bit
// packer of the entropy-coded data on top of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/system/byte_sink.h"

namespace r1k::jpeg_enc {

// Collects bytes and hands them to the sink 4096 at a time, and the rest on
// Flush. After the first failed write nothing more reaches the sink.
class BufferedOutput {
 public:
  static constexpr size_t kCapacity = 4096;

  explicit BufferedOutput(ByteSink& sink) : sink_(sink) {}
  BufferedOutput(const BufferedOutput&) = delete;
  BufferedOutput& operator=(const BufferedOutput&) = delete;

  void PutByte(uint8_t b) {
    buffer_[size_++] = b;
    if (size_ == kCapacity) Flush();
  }
  void PutBytes(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) PutByte(data[i]);
  }
  // Direct access for writers that fill several bytes at once.
  size_t Room() const { return kCapacity - size_; }
  uint8_t* Tail() { return buffer_.data() + size_; }
  // Commits n bytes written at Tail(); n < Room().
  void Advance(size_t n) { size_ += n; }

  void Flush();
  bool Failed() const { return failed_; }

 private:
  ByteSink& sink_;
  std::array<uint8_t, kCapacity> buffer_;
  size_t size_ = 0;
  bool failed_ = false;
};

// Bits most significant first in memory, not yet stuffed: a piece of the
// entropy-coded data made apart from the rest and appended to it later.
class BitBuffer {
 public:
  // Appends the low `count` bits of `bits` (count <= 32, higher bits zero).
  void Put(uint32_t bits, unsigned count) {
    if (count_ + count < 64) {
      acc_ = (acc_ << count) | bits;
      count_ += count;
      return;
    }
    // count_ >= 32 here, so neither shift below reaches 64.
    const unsigned spill = count_ + count - 64;
    words_.push_back((acc_ << (64 - count_)) | (uint64_t{bits} >> spill));
    acc_ = bits;  // bits above the low `spill` are shifted out later
    count_ = spill;
  }

 private:
  friend class BitWriter;
  std::vector<uint64_t> words_;  // whole 64-bit words, first bit highest
  uint64_t acc_ = 0;             // the low count_ bits follow the words
  unsigned count_ = 0;
};

// Packs bits most significant first and stuffs a 00 byte after every FF.
class BitWriter {
 public:
  explicit BitWriter(BufferedOutput& out) : out_(out) {}

  // Appends the low `count` bits of `bits` (count <= 32, higher bits zero).
  void Put(uint32_t bits, unsigned count) {
    acc_ = (acc_ << count) | bits;
    count_ += count;
    if (count_ >= 32) {
      count_ -= 32;
      PutWord(static_cast<uint32_t>(acc_ >> count_));
    }
  }

  // Appends the bits of a buffer.
  void Append(const BitBuffer& buffer);

  // Pads with seven 1-bits and writes the whole bytes; the bits that do not
  // make a whole byte are dropped.
  void Finish();

 private:
  void PutWord(uint32_t word);
  void PutWord64(uint64_t word);
  void PutStuffedByte(uint8_t b) {
    out_.PutByte(b);
    if (b == 0xFF) out_.PutByte(0);
  }

  BufferedOutput& out_;
  uint64_t acc_ = 0;     // the low count_ bits are pending
  unsigned count_ = 0;   // always below 32 between calls
};

}  // namespace r1k::jpeg_enc
