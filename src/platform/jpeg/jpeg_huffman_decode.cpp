/*
 * Builds the decoder's lookup tables from the number of codes per length and the values in code
 * order. A pass over the lengths assigns the codes and records maxCode and valOffset, with which
 * DecodeHuffman finds codes longer than kLookBits. A second pass copies each shorter code into all
 * slots whose leading bits equal it, so one lookup finds it whatever bits follow.
 */
#include "jpeg_huffman_decode.h"

namespace r1k::jpeg_dec {

bool BuildHuffmanTable(const uint8_t counts[16], const uint8_t* values, int valueCount,
                       HuffmanTable& table) {
  table = HuffmanTable{};
  for (int i = 0; i < valueCount; ++i) table.values[i] = values[i];

  // Canonical code assignment: codes of one length are consecutive, and the
  // first code of the next length is the next code shifted left by one.
  int32_t code = 0;
  int index = 0;
  std::array<int32_t, 256> codes{};
  std::array<uint8_t, 256> lengths{};
  for (int length = 1; length <= 16; ++length) {
    const int n = counts[length - 1];
    // Code plus offset gives the value index. With counts 0, 1, 5 the first code of length 3 is 2
    // and its index is 1, so the offset is -1.
    table.valOffset[length] = index - code;
    table.maxCode[length] = n == 0 ? -1 : code + n - 1;
    for (int i = 0; i < n; ++i) {
      codes[index] = code++;
      lengths[index] = static_cast<uint8_t>(length);
      ++index;
    }
    if (code > (1 << length)) return false;
    code <<= 1;
  }
  table.maxCode[17] = INT32_MAX;

  for (int i = 0; i < index; ++i) {
    const int length = lengths[i];
    if (length > kLookBits) continue;
    const int spare = kLookBits - length;
    const uint32_t first = static_cast<uint32_t>(codes[i]) << spare;
    const uint8_t value = table.values[i];
    const int run = value >> 4;
    const int size = value & 15;
    for (uint32_t fill = 0; fill < (1u << spare); ++fill) {
      const uint32_t look = first | fill;
      table.fast[look] = static_cast<uint16_t>((length << 8) | value);
      // Slots skipped here keep length 0 from the reset above. Otherwise the extra bits follow the
      // code: with length 4 and size 3, spare is 6 and they are look >> 3, masked with 7.
      if (length + size > kLookBits) continue;
      // For a DC table the value is the size of the difference (run 0).
      const uint32_t extra = size == 0 ? 0 : (look >> (spare - size)) & ((1u << size) - 1);
      const int16_t coef = size == 0 ? 0 : static_cast<int16_t>(ExtendSign(extra, size));
      const uint8_t total = static_cast<uint8_t>(length + size);
      if (run == 0) table.dcFast[look] = {coef, 0, total};
      if (size != 0) {
        table.acFast[look] = {coef, static_cast<uint8_t>(run), total};
        table.blockFast[look] = table.acFast[look];
      } else if (run == 0) {
        table.blockFast[look] = {0, kEndOfBlock, total};
      } else if (run == 15) {
        table.blockFast[look] = {0, 15, total};
      }
    }
  }
  table.defined = true;
  return true;
}

}  // namespace r1k::jpeg_dec
