// A DEFLATE bit reader (RFC 1951: bits are taken from the least significant
// end of each byte first). 64 bits are buffered and refilled a word at a time;
// past the end of the input it supplies zero bytes and counts them, so that a
// caller can tell afterwards whether it consumed bits the input never had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace r1k {

struct InflateBits {
  const uint8_t* begin = nullptr;
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;
  uint64_t buf = 0;
  unsigned left = 0;   // valid bits in buf, at most 63
  size_t padding = 0;  // zero bytes supplied past the end

  InflateBits() = default;
  InflateBits(const uint8_t* data, size_t size) : begin(data), next(data), end(data + size) {}

  // Bit `bit` counted from `begin`.
  void Seek(uint64_t bit) {
    const uint64_t size = static_cast<uint64_t>(end - begin);
    const uint64_t byte = bit / 8;
    next = begin + (byte < size ? byte : size);
    padding = byte < size ? 0 : static_cast<size_t>(byte - size);
    buf = 0;
    left = 0;
    Refill();
    Drop(static_cast<unsigned>(bit % 8));
  }

  // Afterwards at least 56 bits are buffered.
  void Refill() {
    if (end - next >= 8) {
      RefillWord();
    } else {
      RefillSlow();
    }
  }

  // Refill for a caller that knows 8 bytes can be read at `next`.
  void RefillWord() {
    uint64_t word;
    std::memcpy(&word, next, 8);
    // Bits above `left` are either zero or already these same bits, so
    // OR-ing the whole word in is exact; only whole bytes are counted.
    buf |= word << left;
    next += (63 - left) >> 3;
    left |= 56;
  }

  void RefillSlow() {
    while (left <= 56) {
      uint64_t byte = 0;
      if (next < end) {
        byte = *next++;
      } else {
        ++padding;
      }
      buf |= byte << left;
      left += 8;
    }
  }

  uint32_t Bits(unsigned n) const { return static_cast<uint32_t>(buf & ((uint64_t{1} << n) - 1)); }
  void Drop(unsigned n) {
    buf >>= n;
    left -= n;
  }

  uint64_t Position() const {
    return static_cast<uint64_t>(next - begin + padding) * 8 - left;
  }
  // True once a bit past the end of the input has been consumed.
  bool Overran() const { return Position() > static_cast<uint64_t>(end - begin) * 8; }
};

}  // namespace r1k
