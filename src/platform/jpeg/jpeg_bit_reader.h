// Bits of an entropy-coded segment (ITU T.81 F.2.2.5), most significant
// first. A 0xFF data byte is followed by a stuffed 0x00 that is dropped.
// At a marker (or the end of the file) the reader stops and feeds 0-bits;
// it counts them, so that a scan that needed more bits than its segment
// holds is detected as ended early.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace r1k::jpeg_dec {

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size, size_t pos) : data_(data), size_(size), pos_(pos) {}

  // At least 57 bits in the accumulator afterwards.
  void Refill() {
    if (bits_ <= 56 && !atMarker_ && pos_ + 8 <= size_) {
      uint64_t word;
      std::memcpy(&word, data_ + pos_, 8);
      if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
      if (!HasFfByte(word)) {
        const int bytes = (63 - bits_) >> 3;
        acc_ |= (word >> (64 - 8 * bytes)) << (64 - bits_ - 8 * bytes);
        pos_ += bytes;
        bits_ += 8 * bytes;
      }
    }
    while (bits_ <= 56) AppendByte();
  }
  void RefillIfBelow(int n) {
    if (bits_ < n) Refill();
  }

  // 1 <= n <= 32; the accumulator must hold n bits.
  uint32_t Peek(int n) const { return static_cast<uint32_t>(acc_ >> (64 - n)); }
  void Skip(int n) {
    acc_ <<= n;
    bits_ -= n;
  }
  uint32_t Take(int n) {
    const uint32_t v = Peek(n);
    Skip(n);
    return v;
  }

  // True when more bits were taken than the segment holds.
  bool Overrun() const { return bits_ < fakeBits_; }
  // Whole unread data bytes still in the accumulator.
  bool HoldsWholeByte() const { return bits_ - fakeBits_ >= 8; }
  // The file offset after the last data byte loaded.
  size_t position() const { return pos_; }

  // Drops the buffered bits and continues at `pos` (after a restart marker).
  void Restart(size_t pos) {
    pos_ = pos;
    acc_ = 0;
    bits_ = 0;
    fakeBits_ = 0;
    atMarker_ = false;
  }

 private:
  static bool HasFfByte(uint64_t word) {
    const uint64_t x = ~word;  // a 0xFF byte becomes a zero byte
    return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
  }

  void AppendByte() {
    uint8_t byte = 0;
    if (!atMarker_ && pos_ < size_) {
      byte = data_[pos_];
      if (byte != 0xFF) {
        ++pos_;
      } else if (pos_ + 1 < size_ && data_[pos_ + 1] == 0x00) {
        pos_ += 2;
      } else {
        atMarker_ = true;
        byte = 0;
      }
    } else {
      atMarker_ = true;
    }
    if (atMarker_) fakeBits_ += 8;
    acc_ |= uint64_t{byte} << (56 - bits_);
    bits_ += 8;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_;
  uint64_t acc_ = 0;
  int bits_ = 0;
  int fakeBits_ = 0;
  bool atMarker_ = false;
};

}  // namespace r1k::jpeg_dec
