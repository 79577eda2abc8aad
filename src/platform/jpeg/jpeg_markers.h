// Marker codes and the parsing of marker segments (ITU T.81 Annex B). Every
// parser checks its segment completely: lengths, table classes and slots,
// frame and scan parameters; a false return means the file is malformed or
// uses a coding process this decoder does not take.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "jpeg_decode_state.h"
#include "jpeg_huffman_decode.h"

namespace r1k::jpeg_dec {

enum Marker : uint8_t {
  kSof0 = 0xC0,  // baseline sequential, Huffman
  kSof1 = 0xC1,  // extended sequential, Huffman
  kSof2 = 0xC2,  // progressive, Huffman
  kDht = 0xC4,
  kRst0 = 0xD0,
  kSoi = 0xD8,
  kEoi = 0xD9,
  kSos = 0xDA,
  kDqt = 0xDB,
  kDri = 0xDD,
  kApp0 = 0xE0,
  kApp14 = 0xEE,
  kCom = 0xFE,
};

// Moves pos to the next marker and yields its code, skipping what may stand
// between segments: bytes other than 0xFF, 0xFF 0x00 pairs, 0xFF fill bytes
// and restart markers. pos ends after the marker. False at the end of data.
bool NextMarker(std::span<const uint8_t> file, size_t& pos, uint8_t& marker);

// The payload of the segment whose length field is at pos (the length
// counts itself); pos ends after the segment.
bool ReadSegment(std::span<const uint8_t> file, size_t& pos, std::span<const uint8_t>& payload);

bool ParseFrameHeader(std::span<const uint8_t> payload, uint8_t marker, Frame& frame);
bool ParseQuantTables(std::span<const uint8_t> payload, std::array<QuantTable, kTableSlots>& tables);
// The Huffman table slots a frame may define and use: 0 and 1 in a baseline
// frame (T.81, Table B.5), all four otherwise. Before the frame header is
// read the process is not known yet, and all four are taken.
int HuffmanSlots(const Frame& frame);
// Tables in slots at or above `slots` make the segment malformed.
bool ParseHuffmanTables(std::span<const uint8_t> payload, int slots,
                        std::array<HuffmanTable, kTableSlots>& dc,
                        std::array<HuffmanTable, kTableSlots>& ac);
bool ParseRestartInterval(std::span<const uint8_t> payload, uint32_t& interval);
bool ParseScanHeader(std::span<const uint8_t> payload, const Frame& frame, ScanHeader& scan);

// Records what an APP0 or APP14 segment says about the colours.
void NoteApplicationSegment(uint8_t marker, std::span<const uint8_t> payload, ColourMarkers& colour);

}  // namespace r1k::jpeg_dec
