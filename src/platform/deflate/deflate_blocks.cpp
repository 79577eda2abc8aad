#include "deflate_blocks.h"

#include <cstring>

#include "deflate_tables.h"

namespace r1k {
namespace {

constexpr unsigned kMaxCodeBits = 15;

// Bits read from the least significant end of each byte, as DEFLATE packs
// them, through a 64-bit buffer. Reads past the end see zero bits; Overrun
// tells.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The next n bits (n <= 32), not taken.
  uint32_t Peek(unsigned n) {
    if (count_ < n) Refill();
    return static_cast<uint32_t>(buffer_ & ((uint64_t{1} << n) - 1));
  }
  void Skip(unsigned n) {
    buffer_ >>= n;
    count_ -= n;
  }
  uint32_t Read(unsigned n) {
    const uint32_t v = Peek(n);
    Skip(n);
    return v;
  }
  void AlignToByte() { Skip(count_ % 8); }
  // After AlignToByte.
  void SkipBytes(size_t n) {
    const size_t buffered = count_ / 8;
    if (n <= buffered) {
      Skip(static_cast<unsigned>(n * 8));
      return;
    }
    buffer_ = 0;
    count_ = 0;
    next_ += n - buffered;
  }
  size_t Position() const { return next_ * 8 - count_; }
  bool Overrun() const { return Position() > size_ * 8; }

 private:
  // Tops the buffer up to at least 56 bits.
  void Refill() {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (next_ <= size_ && size_ - next_ >= 8) {
      uint64_t word;
      std::memcpy(&word, data_ + next_, 8);
      // Bits above the buffer's count are those the next refill puts there.
      buffer_ |= word << count_;
      next_ += (63 - count_) / 8;
      count_ |= 56;
      return;
    }
#endif
    while (count_ <= 56) {
      const uint64_t byte = next_ < size_ ? data_[next_] : 0;
      buffer_ |= byte << count_;
      ++next_;
      count_ += 8;
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;     // the next byte to enter the buffer
  uint64_t buffer_ = 0;
  unsigned count_ = 0;  // bits in the buffer
};

// A canonical Huffman code: a table indexed by the next kPrimaryBits bits
// of the stream for the short codes (each entry symbol << 4 | code length,
// 0 where no short code matches), small enough to stay in the first-level
// cache, and the canonical walk bit by bit for the longer codes.
class HuffmanTable {
 public:
  // False for an over-subscribed set of lengths.
  bool Build(const uint8_t* lengths, unsigned count) {
    for (unsigned& c : counts_) c = 0;
    for (unsigned s = 0; s < count; ++s) ++counts_[lengths[s]];
    counts_[0] = 0;
    unsigned next[kMaxCodeBits + 2] = {};
    unsigned offsets[kMaxCodeBits + 2] = {};
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      left = left * 2 - static_cast<int>(counts_[len]);
      if (left < 0) return false;
      next[len + 1] = (next[len] + counts_[len]) << 1;
      offsets[len + 1] = offsets[len] + counts_[len];
    }
    std::memset(primary_, 0, sizeof primary_);
    for (unsigned s = 0; s < count; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      symbols_[offsets[len]++] = static_cast<uint16_t>(s);
      const unsigned code = next[len]++;
      if (len > kPrimaryBits) continue;
      // Codes are sent most significant bit first: the table index holds
      // them reversed, with every continuation of the remaining bits.
      unsigned reversed = 0;
      for (unsigned i = 0; i < len; ++i) reversed |= ((code >> i) & 1u) << (len - 1 - i);
      const uint16_t entry = static_cast<uint16_t>(s << 4 | len);
      for (unsigned i = reversed; i < kPrimarySize; i += 1u << len) primary_[i] = entry;
    }
    return true;
  }

  // The next symbol, or -1 where no code matches.
  int Decode(BitReader& bits) const {
    const uint16_t entry = primary_[bits.Peek(kPrimaryBits)];
    if (entry != 0) {
      bits.Skip(entry & 15u);
      return entry >> 4;
    }
    // A longer code (or none): canonical codes of each length are
    // consecutive, starting where those of the length before end, doubled.
    const uint32_t v = bits.Peek(kMaxCodeBits);
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      code |= static_cast<int>((v >> (len - 1)) & 1u);
      const int n = static_cast<int>(counts_[len]);
      if (code - n < first) {
        bits.Skip(len);
        return symbols_[index + (code - first)];
      }
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  static constexpr unsigned kPrimaryBits = 10;
  static constexpr unsigned kPrimarySize = 1u << kPrimaryBits;
  uint16_t primary_[kPrimarySize];
  unsigned counts_[kMaxCodeBits + 1];
  uint16_t symbols_[288];  // by code length, then symbol
};

using deflate::kDistanceBase;
using deflate::kDistanceExtra;
using deflate::kLengthBase;
using deflate::kLengthExtra;

// The canonical code (RFC 1951 3.2.2) of `symbol` among `count` code lengths.
uint32_t CanonicalCode(const uint8_t* lengths, unsigned count, unsigned symbol) {
  unsigned counts[kMaxCodeBits + 1] = {};
  for (unsigned s = 0; s < count; ++s) ++counts[lengths[s]];
  counts[0] = 0;
  uint32_t code = 0;
  for (unsigned len = 1; len < lengths[symbol]; ++len) code = (code + counts[len]) << 1;
  for (unsigned s = 0; s < symbol; ++s) code += lengths[s] == lengths[symbol];
  return code;
}

// The end-of-block code of a block: its bits and its length.
struct EndCode {
  uint32_t code = 0;
  unsigned length = 0;
};

// The codes of a block with dynamic Huffman codes, from its header.
bool ReadDynamicCodes(BitReader& bits, HuffmanTable& literals, HuffmanTable& distances,
                      EndCode& end) {
  const unsigned literalCount = bits.Read(5) + 257;
  const unsigned distanceCount = bits.Read(5) + 1;
  const unsigned lengthCodeCount = bits.Read(4) + 4;
  if (literalCount > 286 || distanceCount > 30) return false;
  uint8_t lengthCodeLengths[19] = {};
  for (unsigned i = 0; i < lengthCodeCount; ++i) lengthCodeLengths[deflate::kCodeLengthOrder[i]] = static_cast<uint8_t>(bits.Read(3));
  HuffmanTable lengthCodes;
  if (!lengthCodes.Build(lengthCodeLengths, 19)) return false;
  uint8_t lengths[286 + 30] = {};
  const unsigned total = literalCount + distanceCount;
  for (unsigned i = 0; i < total;) {
    const int symbol = lengthCodes.Decode(bits);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[i++] = static_cast<uint8_t>(symbol);
      continue;
    }
    unsigned repeat = 0;
    uint8_t value = 0;
    if (symbol == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + bits.Read(2);
    } else if (symbol == 17) {
      repeat = 3 + bits.Read(3);
    } else {
      repeat = 11 + bits.Read(7);
    }
    if (repeat > total - i) return false;
    for (unsigned k = 0; k < repeat; ++k) lengths[i++] = value;
  }
  if (lengths[256] == 0) return false;  // a block must be able to end
  end = EndCode{CanonicalCode(lengths, literalCount, 256), lengths[256]};
  return literals.Build(lengths, literalCount) && distances.Build(lengths + literalCount, distanceCount);
}

void FixedCodes(HuffmanTable& literals, HuffmanTable& distances) {
  uint8_t lengths[288];
  std::memset(lengths, 8, 144);
  std::memset(lengths + 144, 9, 112);
  std::memset(lengths + 256, 7, 24);
  std::memset(lengths + 280, 8, 8);
  literals.Build(lengths, 288);
  uint8_t distanceLengths[30];
  std::memset(distanceLengths, 5, sizeof distanceLengths);
  distances.Build(distanceLengths, 30);
}

// Skips the codes of one Huffman block up to its end code, counting the
// bytes it would make into `made`.
bool SkipCodes(BitReader& bits, const HuffmanTable& literals, const HuffmanTable& distances,
               size_t expected, size_t& made) {
  for (;;) {
    if (bits.Overrun()) return false;
    const int symbol = literals.Decode(bits);
    if (symbol < 0 || symbol > 285) return false;
    if (symbol < 256) {
      ++made;
    } else if (symbol == 256) {
      return true;
    } else {
      const unsigned index = static_cast<unsigned>(symbol) - 257;
      const size_t length = kLengthBase[index] + bits.Read(kLengthExtra[index]);
      const int code = distances.Decode(bits);
      if (code < 0 || code > 29) return false;
      const size_t distance = kDistanceBase[code] + bits.Read(kDistanceExtra[code]);
      if (distance > made) return false;  // before the start of the data
      made += length;
    }
    if (made > expected) return false;
  }
}

// How many zero bits pad the last byte after a stream's final block that
// ends with `end`, when exactly one count fits: the bits before the padding
// must be the end-of-block code (sent from its most significant bit). Zero
// when none or several fit, so that the block is walked instead.
unsigned UniquePadding(const uint8_t* data, size_t size, const EndCode& end, bool& unique) {
  unique = false;
  unsigned found = 0, fits = 0;
  const uint64_t bits = uint64_t{size} * 8;
  auto bit = [data](uint64_t i) { return (data[i / 8] >> (i % 8)) & 1u; };
  for (unsigned padding = 0; padding < 8; ++padding) {
    if (padding > 0 && bit(bits - padding) != 0) break;  // padding is zeros
    if (bits < padding + end.length) break;
    const uint64_t first = bits - padding - end.length;
    bool match = true;
    for (unsigned i = 0; i < end.length && match; ++i) {
      match = bit(first + i) == ((end.code >> (end.length - 1 - i)) & 1u);
    }
    if (match) {
      found = padding;
      ++fits;
    }
  }
  unique = fits == 1;
  return found;
}

}  // namespace

bool FindLastDeflateBlock(const uint8_t* data, size_t size, size_t expected,
                          size_t& lastBlockBit, unsigned& paddingBits, DeflateSource source) {
  BitReader bits(data, size);
  HuffmanTable literals, distances;
  size_t made = 0;
  for (;;) {
    const size_t start = bits.Position();
    const bool final = bits.Read(1) != 0;
    const uint32_t type = bits.Read(2);
    if (type == 0) {
      bits.AlignToByte();
      const uint32_t length = bits.Read(16);
      if ((length ^ bits.Read(16)) != 0xFFFF) return false;
      bits.SkipBytes(length);
      made += length;
    } else if (type == 1 || type == 2) {
      EndCode end;
      if (type == 1) {
        FixedCodes(literals, distances);
      } else if (!ReadDynamicCodes(bits, literals, distances, end)) {
        return false;
      } else if (final && source == DeflateSource::kOwnCompressor && !bits.Overrun()) {
        // The last block of a compressor's output need not be walked when
        // its end can be told from the stream's last bits: they are its
        // end-of-block code and the zero padding, where only one count of
        // padding bits fits.
        bool unique = false;
        const unsigned padding = UniquePadding(data, size, end, unique);
        if (unique) {
          lastBlockBit = start;
          paddingBits = padding;
          return true;
        }
      }
      if (!SkipCodes(bits, literals, distances, expected, made)) return false;
    } else {
      return false;
    }
    if (bits.Overrun() || made > expected) return false;
    if (final) {
      const size_t end = bits.Position();
      if ((end + 7) / 8 != size || made != expected) return false;
      lastBlockBit = start;
      paddingBits = static_cast<unsigned>(size * 8 - end);
      return true;
    }
  }
}

}  // namespace r1k
