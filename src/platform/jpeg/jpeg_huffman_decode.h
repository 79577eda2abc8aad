// Huffman decoding tables built from a DHT segment's code counts and values
// (ITU T.81 Annex C and F.2.2.3). Codes of up to kLookBits bits are found
// with one table lookup; for AC tables a short code together with its
// extra bits is resolved in the same lookup into run and coefficient.
#pragma once

#include <array>
#include <cstdint>

#include "jpeg_bit_reader.h"

namespace r1k::jpeg_dec {

constexpr int kLookBits = 10;
// The run of an end-of-block entry in HuffmanTable::blockFast: larger than
// any position in a block.
constexpr uint8_t kEndOfBlock = 0x80;

struct HuffmanTable {
  bool defined = false;
  // Indexed by the next kLookBits bits: (code length << 8) | value, or 0
  // when the code is longer than kLookBits.
  std::array<uint16_t, 1 << kLookBits> fast{};
  // For AC use: code and extra bits resolved at once. length 0 when the
  // code, its extra bits or both do not fit in kLookBits bits, or the
  // value is EOB, ZRL or an end-of-band run.
  struct AcEntry {
    int16_t coef;
    uint8_t run;
    uint8_t length;
  };
  std::array<AcEntry, 1 << kLookBits> acFast{};
  // For sequential AC use: as acFast, and EOB (run kEndOfBlock) and ZRL
  // (run 15 with a zero coefficient, which stands for sixteen zeros) too.
  std::array<AcEntry, 1 << kLookBits> blockFast{};
  // For DC use: code and difference bits at once (run unused), also for
  // a difference of size 0.
  std::array<AcEntry, 1 << kLookBits> dcFast{};
  std::array<int32_t, 18> maxCode{};    // largest code of each length, -1 if none
  std::array<int32_t, 18> valOffset{};  // value index of a code = code + valOffset[length]
  std::array<uint8_t, 256> values{};
};

// Builds the table from the 16 code counts and the values; false when the
// counts describe more codes than their lengths can hold.
bool BuildHuffmanTable(const uint8_t counts[16], const uint8_t* values, int valueCount,
                       HuffmanTable& table);

// The value of an extra-bits field of `size` bits (T.81 F.2.2.1 EXTEND).
inline int32_t ExtendSign(uint32_t bits, int size) {
  const int32_t v = static_cast<int32_t>(bits);
  return v < (1 << (size - 1)) ? v - (1 << size) + 1 : v;
}

// Decodes one value; -1 for a bit pattern that is no code. The reader must
// hold at least 16 bits.
inline int DecodeHuffman(BitReader& reader, const HuffmanTable& table) {
  const uint16_t entry = table.fast[reader.Peek(kLookBits)];
  if (entry != 0) {
    reader.Skip(entry >> 8);
    return entry & 0xFF;
  }
  const uint32_t bits16 = reader.Peek(16);
  for (int length = kLookBits + 1; length <= 16; ++length) {
    const int32_t code = static_cast<int32_t>(bits16 >> (16 - length));
    if (code <= table.maxCode[length]) {
      reader.Skip(length);
      return table.values[code + table.valOffset[length]];
    }
  }
  return -1;
}

}  // namespace r1k::jpeg_dec
