// The fixed tables of the encoder: zig-zag order, the quality-75
// quantisation tables and the typical Huffman tables of ITU T.81 Annex K.
#pragma once

#include <array>
#include <cstdint>

namespace r1k::jpeg_enc {

// kZigZag[k] is the natural (row-major) index of zig-zag position k.
inline constexpr std::array<uint8_t, 64> kZigZag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Quantisation tables in zig-zag order: T.81 Tables K.1 (luminance) and K.2
// (chrominance) scaled for quality 75.
extern const std::array<uint8_t, 64> kLumaQuant;
extern const std::array<uint8_t, 64> kChromaQuant;

// A Huffman table as DHT carries it: the number of codes of each length 1..16
// and the symbols in order of increasing code length.
struct HuffmanTableData {
  std::array<uint8_t, 16> counts;
  const uint8_t* symbols;
  uint32_t symbolCount;
};

// T.81 Tables K.3 to K.6.
extern const HuffmanTableData kLumaDcTable;
extern const HuffmanTableData kLumaAcTable;
extern const HuffmanTableData kChromaDcTable;
extern const HuffmanTableData kChromaAcTable;

// Code word and length for each symbol; length 0 for symbols not in the table.
struct HuffmanCodes {
  std::array<uint16_t, 256> code{};
  std::array<uint8_t, 256> size{};
};

// Assigns the canonical codes of T.81 Annex C.2 to the symbols of a table definition.
HuffmanCodes BuildHuffmanCodes(const HuffmanTableData& table);

}  // namespace r1k::jpeg_enc
