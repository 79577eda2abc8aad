// The encoder's output: a 4096-byte buffer in front of the sink, and the bit
// packer of the entropy-coded data on top of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

  // Pads with seven 1-bits and writes the whole bytes; the bits that do not
  // make a whole byte are dropped.
  void Finish();

 private:
  void PutWord(uint32_t word);
  void PutStuffedByte(uint8_t b) {
    out_.PutByte(b);
    if (b == 0xFF) out_.PutByte(0);
  }

  BufferedOutput& out_;
  uint64_t acc_ = 0;     // the low count_ bits are pending
  unsigned count_ = 0;   // always below 32 between calls
};

}  // namespace r1k::jpeg_enc
