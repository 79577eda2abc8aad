// The fixed tables of the encoder: zig-zag order, the quality-75
// quantisation tables and the typical Huffman tables of ITU T.81 Annex K.
#pragma once

#include <array>
#include <cstdint>

namespace r1k::jpeg_enc {

// kZigZag[k] is the natural (row-major) index of zig-zag position k.
extern const std::array<uint8_t, 64> kZigZag;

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
