/*
 * Writes the JPEG marker segments byte by byte into a BufferedOutput. WriteHeaders comes first,
 * the entropy-coded data follows, and WriteEndOfImage closes the file. Each segment's length
 * precedes its body, so it is computed up front and has to be changed together with the bytes
 * written after it. The table slots and component identifiers named in the frame and scan headers
 * must match those of the tables and components defined before them.
 */
#include "jpeg_encode_segments.h"

#include <initializer_list>

#include "jpeg_tables.h"

namespace r1k::jpeg_enc {
namespace {

constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kDqt = 0xDB;
constexpr uint8_t kSof0 = 0xC0;
constexpr uint8_t kDht = 0xC4;
constexpr uint8_t kSos = 0xDA;

void PutMarker(BufferedOutput& out, uint8_t marker) {
  out.PutByte(0xFF);
  out.PutByte(marker);
}

// High byte first, as JPEG requires. Higher bits are dropped, so a dimension of 65536 would be
// written as 0.
void PutU16(BufferedOutput& out, uint32_t v) {
  out.PutByte(static_cast<uint8_t>(v >> 8));
  out.PutByte(static_cast<uint8_t>(v));
}

void PutBytes(BufferedOutput& out, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) out.PutByte(b);
}

void WriteQuantTables(BufferedOutput& out) {
  PutMarker(out, kDqt);
  // The length counts its own two bytes but not the marker: 2 + 2 * (1 + 64) = 132.
  PutU16(out, 2 + 2 * 65);
  out.PutByte(0x00);  // 8-bit entries, slot 0
  out.PutBytes(kLumaQuant.data(), kLumaQuant.size());
  out.PutByte(0x01);
  out.PutBytes(kChromaQuant.data(), kChromaQuant.size());
}

void WriteFrameHeader(BufferedOutput& out, uint32_t width, uint32_t height, bool grey) {
  const uint32_t components = grey ? 1 : 3;
  PutMarker(out, kSof0);
  // 17 for colour and 11 for grey.
  PutU16(out, 8 + 3 * components);
  out.PutByte(8);  // sample precision
  PutU16(out, height);
  PutU16(out, width);
  out.PutByte(static_cast<uint8_t>(components));
  if (grey) {
    PutBytes(out, {1, 0x11, 0});
  } else {
    // Identifier, horizontal and vertical sampling factors, table slot.
    PutBytes(out, {1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
  }
}

// One class-and-slot byte, 16 code-length counts, then the symbols: 12 symbols make 29 bytes.
uint32_t TableLength(const HuffmanTableData& table) { return 1 + 16 + table.symbolCount; }

// The high four bits of classAndSlot are 0 for DC and 1 for AC; the low four are the slot.
void PutTable(BufferedOutput& out, uint8_t classAndSlot, const HuffmanTableData& table) {
  out.PutByte(classAndSlot);
  out.PutBytes(table.counts.data(), table.counts.size());
  out.PutBytes(table.symbols, table.symbolCount);
}

void WriteHuffmanTables(BufferedOutput& out, bool grey) {
  uint32_t length = 2 + TableLength(kLumaDcTable) + TableLength(kLumaAcTable);
  if (!grey) length += TableLength(kChromaDcTable) + TableLength(kChromaAcTable);
  PutMarker(out, kDht);
  PutU16(out, length);
  PutTable(out, 0x00, kLumaDcTable);
  PutTable(out, 0x10, kLumaAcTable);
  if (!grey) {
    PutTable(out, 0x01, kChromaDcTable);
    PutTable(out, 0x11, kChromaAcTable);
  }
}

void WriteScanHeader(BufferedOutput& out, bool grey) {
  PutMarker(out, kSos);
  if (grey) {
    // The length is 6 + 2 per component: 8 here, 12 (0x0C) for colour.
    PutBytes(out, {0x00, 0x08, 1, 1, 0x00});
  } else {
    // Component identifiers with their DC and AC table slots.
    PutBytes(out, {0x00, 0x0C, 3, 1, 0x00, 2, 0x11, 3, 0x11});
  }
  PutBytes(out, {0, 63, 0});  // full spectral range, no successive approximation
}

}  // namespace

void WriteHeaders(BufferedOutput& out, uint32_t width, uint32_t height, bool grey) {
  PutMarker(out, kSoi);
  WriteQuantTables(out);
  WriteFrameHeader(out, width, height, grey);
  WriteHuffmanTables(out, grey);
  WriteScanHeader(out, grey);
}

void WriteEndOfImage(BufferedOutput& out) { PutMarker(out, kEoi); }

}  // namespace r1k::jpeg_enc
