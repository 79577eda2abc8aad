/*
 * Walks the marker structure of a JPEG held in memory and turns segment payloads into frame, table
 * and scan descriptions. NextMarker leaves the position just behind a marker code, where
 * ReadSegment expects the length field, and the payload that ReadSegment yields is what the
 * parsers take. The frame header has to be parsed before a scan header, which looks its component
 * ids up in the frame and takes its table slot limits from it. A parser that returns false may
 * already have written part of its result, so the output counts only after true.
 */
#include "jpeg_markers.h"

#include <algorithm>
#include <cstring>

namespace r1k::jpeg_dec {

// Maps zigzag position k to row * 8 + column: position 2 gives 8, which is row 1, column 0. The 16
// entries beyond the block all name 63, so an index up to 79 still lands inside a block.
const std::array<uint8_t, 80> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

namespace {

uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Refusing 0 here also keeps the remainders in SamplingAllowed and the divisions in DeriveGeometry
// away from a zero divisor.
constexpr bool IsSamplingFactor(int f) { return f == 1 || f == 2 || f == 4; }

// The combinations of sampling factors this decoder takes: for three
// components the chroma ratios 4:4:4, 4:4:0, 4:2:2, 4:2:0, 4:1:1 and 4:1:0;
// for four components all 1x1 or 2x2, 1x1, 1x1, 2x2.
bool SamplingAllowed(const Frame& frame) {
  const auto& c = frame.comps;
  for (int i = 0; i < frame.count; ++i)
    if (!IsSamplingFactor(c[i].h) || !IsSamplingFactor(c[i].v)) return false;
  if (frame.count == 3) {
    // As factors are powers of two, a zero remainder means that chroma is sampled no more finely
    // than luma: 2 over 1 passes, while 1 over 2 leaves 1 and fails.
    return c[0].v != 4 && c[0].h % c[1].h == 0 && c[0].v % c[1].v == 0 && c[2].h == c[1].h &&
           c[2].v == c[1].v;
  }
  if (frame.count == 4) {
    const bool allOne = std::all_of(c.begin(), c.end(), [](const Component& k) { return k.h == 1 && k.v == 1; });
    const bool outer = c[0].h == 2 && c[0].v == 2 && c[1].h == 1 && c[1].v == 1 && c[2].h == 1 &&
                       c[2].v == 1 && c[3].h == 2 && c[3].v == 2;
    return allOne || outer;
  }
  return true;
}

// Rounds up, so 17 over 8 gives 3; the 64-bit operands keep a + b - 1 from wrapping.
uint32_t CeilDiv(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

void DeriveGeometry(Frame& frame) {
  // The MCU of a one-component scan is a single block whatever factors the header gives. Keeping
  // 2x2 would pad the grid to multiples of 16 pixels.
  if (frame.count == 1) frame.comps[0].h = frame.comps[0].v = 1;  // decoded non-interleaved
  frame.hMax = frame.vMax = 1;
  for (int i = 0; i < frame.count; ++i) {
    frame.hMax = std::max(frame.hMax, frame.comps[i].h);
    frame.vMax = std::max(frame.vMax, frame.comps[i].v);
  }
  frame.mcusWide = CeilDiv(frame.width, 8u * frame.hMax);
  frame.mcusHigh = CeilDiv(frame.height, 8u * frame.vMax);
  for (int i = 0; i < frame.count; ++i) {
    Component& c = frame.comps[i];
    // The blocks that hold image samples and the grid padded to whole MCUs can differ. With width
    // 17 and factors 2 and 1 there are 2 MCUs across; luma has 3 blocks in a grid of 4, chroma is
    // 9 samples wide and has 2 blocks in a grid of 2.
    c.width = CeilDiv(uint64_t{frame.width} * c.h, frame.hMax);
    c.height = CeilDiv(uint64_t{frame.height} * c.v, frame.vMax);
    c.blocksWide = CeilDiv(c.width, 8);
    c.blocksHigh = CeilDiv(c.height, 8);
    c.gridWide = frame.mcusWide * c.h;
    c.gridHigh = frame.mcusHigh * c.v;
  }
}

}  // namespace

bool NextMarker(std::span<const uint8_t> file, size_t& pos, uint8_t& marker) {
  const size_t size = file.size();
  while (pos < size) {
    if (file[pos] != 0xFF) {
      // Entropy-coded data between segments: straight to its next 0xFF.
      const void* ff = std::memchr(&file[pos], 0xFF, size - pos);
      if (ff == nullptr) return false;
      pos = static_cast<size_t>(static_cast<const uint8_t*>(ff) - file.data());
      continue;
    }
    if (pos + 1 >= size) return false;
    const uint8_t next = file[pos + 1];
    if (next == 0xFF) {
      // Steps by one byte only, so that the last 0xFF of a run is still paired with the code
      // behind it: FF FF DA yields DA.
      ++pos;  // fill byte
    } else if (next == 0x00 || (next >= kRst0 && next <= kRst0 + 7)) {
      pos += 2;
    } else {
      marker = next;
      pos += 2;
      return true;
    }
  }
  return false;
}

bool ReadSegment(std::span<const uint8_t> file, size_t& pos, std::span<const uint8_t>& payload) {
  // Needs pos at or below the file size, or the subtraction wraps; NextMarker leaves it so. On
  // failure pos and payload stay untouched.
  if (file.size() - pos < 2) return false;
  const uint16_t length = BigEndian16(&file[pos]);
  // A length below 2 could not count its own field and would make length - 2 wrap. Length 4 gives
  // a payload of 2 bytes and moves pos by 4.
  if (length < 2 || file.size() - pos < length) return false;
  payload = file.subspan(pos + 2, length - 2u);
  pos += length;
  return true;
}

bool ParseFrameHeader(std::span<const uint8_t> p, uint8_t marker, Frame& frame) {
  if (p.size() < 6) return false;
  const int count = p[5];
  // The exact size, 15 bytes for three components, covers each read in the loop below.
  if (p.size() != 6u + 3u * count) return false;
  if (p[0] != 8) return false;  // sample precision
  frame.height = BigEndian16(&p[1]);
  frame.width = BigEndian16(&p[3]);
  if (frame.height == 0 || frame.width == 0) return false;  // a DNL-defined height is not taken
  if (count != 1 && count != 3 && count != 4) return false;
  frame.count = count;
  for (int i = 0; i < count; ++i) {
    Component& c = frame.comps[i];
    c.id = p[6 + 3 * i];
    c.h = p[7 + 3 * i] >> 4;
    c.v = p[7 + 3 * i] & 15;
    c.quantSlot = p[8 + 3 * i];
    if (c.quantSlot >= kTableSlots) return false;
    // Ids must differ because ParseScanHeader finds a component by its id alone.
    for (int j = 0; j < i; ++j)
      if (frame.comps[j].id == c.id) return false;
  }
  if (!SamplingAllowed(frame)) return false;
  // An extended sequential frame leaves both flags false.
  frame.baseline = marker == kSof0;
  frame.progressive = marker == kSof2;
  DeriveGeometry(frame);
  frame.present = true;
  return true;
}

bool ParseQuantTables(std::span<const uint8_t> p, std::array<QuantTable, kTableSlots>& tables) {
  if (p.empty()) return false;
  size_t at = 0;
  // One segment may carry several tables, each a byte for precision and slot followed by 64 or 128
  // bytes of entries.
  while (at < p.size()) {
    const int precision = p[at] >> 4;
    const int slot = p[at] & 15;
    if (precision > 1 || slot >= kTableSlots) return false;
    const size_t bytes = precision == 0 ? 64 : 128;
    if (p.size() - at - 1 < bytes) return false;
    const uint8_t* entries = &p[at + 1];
    QuantTable& table = tables[slot];
    for (int k = 0; k < 64; ++k) {
      const uint16_t q = precision == 0 ? entries[k] : BigEndian16(entries + 2 * k);
      if (q == 0) return false;
      // Entries arrive in zigzag order and are stored in row order.
      table.natural[kNaturalOrder[k]] = q;
    }
    table.defined = true;
    at += 1 + bytes;
  }
  return true;
}

int HuffmanSlots(const Frame& frame) { return frame.present && frame.baseline ? 2 : kTableSlots; }

bool ParseHuffmanTables(std::span<const uint8_t> p, int slots,
                        std::array<HuffmanTable, kTableSlots>& dc,
                        std::array<HuffmanTable, kTableSlots>& ac) {
  if (p.empty()) return false;
  size_t at = 0;
  while (at < p.size()) {
    if (p.size() - at < 17) return false;
    const int tableClass = p[at] >> 4;
    const int slot = p[at] & 15;
    if (tableClass > 1 || slot >= slots) return false;
    const uint8_t* counts = &p[at + 1];
    int total = 0;
    for (int i = 0; i < 16; ++i) total += counts[i];
    // The counts decide how many values follow, so the sum is checked against the remaining bytes
    // before a value is read.
    if (total > 256 || p.size() - at - 17 < static_cast<size_t>(total)) return false;
    const uint8_t* values = &p[at + 17];
    for (int i = 0; i < total; ++i) {
      // 8-bit samples: DC differences have at most 11 bits, AC
      // coefficients at most 10.
      if (tableClass == 0 ? values[i] > 11 : (values[i] & 15) > 10) return false;
    }
    HuffmanTable& table = tableClass == 0 ? dc[slot] : ac[slot];
    if (!BuildHuffmanTable(counts, values, total, table)) return false;
    at += 17 + total;
  }
  return true;
}

bool ParseRestartInterval(std::span<const uint8_t> p, uint32_t& interval) {
  if (p.size() != 2) return false;
  // An interval of 0 is accepted; in the standard it turns restarts off.
  interval = BigEndian16(p.data());
  return true;
}

bool ParseScanHeader(std::span<const uint8_t> p, const Frame& frame, ScanHeader& scan) {
  if (p.empty()) return false;
  const int count = p[0];
  if (count < 1 || count > kMaxComponents || p.size() != 4u + 2u * count) return false;
  scan.count = count;
  int previous = -1;
  int blocksPerMcu = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t id = p[1 + 2 * i];
    int index = -1;
    for (int c = 0; c < frame.count; ++c)
      if (frame.comps[c].id == id) index = c;
    // An unknown id leaves index at -1, which is never above previous, so this one test covers all
    // three cases.
    if (index <= previous) return false;  // unknown, repeated or out of frame order
    previous = index;
    scan.comp[i] = index;
    scan.dcSlot[i] = p[2 + 2 * i] >> 4;
    scan.acSlot[i] = p[2 + 2 * i] & 15;
    // Asked again here because tables may have been read before the frame header, when all four
    // slots were open.
    const int slots = HuffmanSlots(frame);
    if (scan.dcSlot[i] >= slots || scan.acSlot[i] >= slots) return false;
    blocksPerMcu += frame.comps[index].h * frame.comps[index].v;
  }
  // The standard's limit for interleaved scans. Four components of 2x2, 1x1, 1x1 and 2x2 reach
  // exactly 10, while three of 2x2 make 12 and fail.
  if (count > 1 && blocksPerMcu > 10) return false;
  const uint8_t* tail = &p[1 + 2 * count];
  scan.ss = tail[0];
  scan.se = tail[1];
  scan.ah = tail[2] >> 4;
  scan.al = tail[2] & 15;
  if (!frame.progressive) return scan.ss == 0 && scan.se == 63 && scan.ah == 0 && scan.al == 0;
  // A progressive scan codes either DC alone, for one or more components, or an AC band of a
  // single component.
  if (scan.ss == 0) {
    if (scan.se != 0) return false;
  } else if (scan.se < scan.ss || scan.se > 63 || count != 1) {
    return false;
  }
  if (scan.ah > 13 || scan.al > 13) return false;
  // A refinement adds exactly one bit: ah 2 requires al 1. With ah 0 it is a first pass and may
  // start at any al up to 13.
  return scan.ah == 0 || scan.al == scan.ah - 1;
}

void NoteApplicationSegment(uint8_t marker, std::span<const uint8_t> p, ColourMarkers& colour) {
  if (marker == kApp0 && p.size() >= 5) {
    colour.jfif = std::memcmp(p.data(), "JFIF\0", 5) == 0;
  } else if (marker == kApp14 && p.size() >= 12 && std::memcmp(p.data(), "Adobe", 5) == 0) {
    colour.adobe = true;
    // The transform byte follows the five-letter name and three 16-bit fields, hence the minimum
    // of 12 bytes.
    colour.adobeTransform = p[11];
  }
}

}  // namespace r1k::jpeg_dec
