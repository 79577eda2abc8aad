// What the JPEG decoder knows about the file while it reads it: the frame
// and its components, the tables in their slots, the restart interval and
// the segments that decide the colour interpretation (ITU T.81 Annex B).
#pragma once

#include <array>
#include <cstdint>

namespace r1k::jpeg_dec {

constexpr int kMaxComponents = 4;
constexpr int kTableSlots = 4;

// Zig-zag position -> natural (row-major) position in an 8x8 block. The
// entries past 63 keep a run that overshoots the block inside the array.
extern const std::array<uint8_t, 80> kNaturalOrder;

struct Component {
  uint8_t id = 0;
  uint8_t h = 1;  // sampling factors as the decoder uses them
  uint8_t v = 1;
  uint8_t quantSlot = 0;
  uint32_t width = 0;       // samples per line: ceil(X * h / hmax)
  uint32_t height = 0;      // lines: ceil(Y * v / vmax)
  uint32_t blocksWide = 0;  // blocks holding samples: ceil(width / 8)
  uint32_t blocksHigh = 0;
  uint32_t gridWide = 0;    // blocks an interleaved scan codes: mcusWide * h
  uint32_t gridHigh = 0;
};

struct Frame {
  bool present = false;
  bool baseline = false;     // SOF0: Huffman slots 0 and 1 only
  bool progressive = false;  // SOF2
  uint32_t width = 0;
  uint32_t height = 0;
  int count = 0;
  std::array<Component, kMaxComponents> comps{};
  uint8_t hMax = 1;
  uint8_t vMax = 1;
  uint32_t mcusWide = 0;  // MCUs of an interleaved scan
  uint32_t mcusHigh = 0;
};

struct QuantTable {
  bool defined = false;
  std::array<uint16_t, 64> natural{};  // entries in natural order
};

struct ScanHeader {
  int count = 0;
  std::array<int, kMaxComponents> comp{};  // frame indices, in frame order
  std::array<uint8_t, kMaxComponents> dcSlot{};
  std::array<uint8_t, kMaxComponents> acSlot{};
  uint8_t ss = 0, se = 63, ah = 0, al = 0;
};

// The APP0 and APP14 findings; the last segment of each kind decides.
struct ColourMarkers {
  bool jfif = false;
  bool adobe = false;
  uint8_t adobeTransform = 0;
};

}  // namespace r1k::jpeg_dec
