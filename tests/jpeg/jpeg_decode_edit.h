// Editing JPEG files in tests: finding, removing and inserting marker
// segments of a file made by libjpeg-turbo.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "jpeg_decode_oracle.h"

namespace r1k::jpeg_test {

// Offset of the first marker `code` among the segments before the first
// SOS (or of that SOS), or npos.
inline size_t FindSegment(const Bytes& f, uint8_t code) {
  size_t pos = 2;
  while (pos + 4 <= f.size() && f[pos] == 0xFF) {
    if (f[pos + 1] == code) return pos;
    if (f[pos + 1] == 0xDA) break;
    pos += 2 + ((f[pos + 2] << 8) | f[pos + 3]);
  }
  return std::string::npos;
}

// Offset of the n-th (from 0) occurrence of FF code anywhere in the file.
inline size_t FindMarker(const Bytes& f, uint8_t code, int n = 0) {
  for (size_t i = 0; i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == code && n-- == 0) return i;
  return std::string::npos;
}

inline size_t SegmentSize(const Bytes& f, size_t at) { return 2 + ((f[at + 2] << 8) | f[at + 3]); }

inline Bytes Segment(uint8_t code, const Bytes& payload) {
  Bytes s(4 + payload.size());
  s[0] = 0xFF;
  s[1] = code;
  s[2] = static_cast<uint8_t>((payload.size() + 2) >> 8);
  s[3] = static_cast<uint8_t>(payload.size() + 2);
  std::copy(payload.begin(), payload.end(), s.begin() + 4);
  return s;
}

inline Bytes Insert(Bytes f, size_t at, const Bytes& what) {
  f.insert(f.begin() + static_cast<ptrdiff_t>(at), what.begin(), what.end());
  return f;
}

inline Bytes RemoveSegment(Bytes f, uint8_t code) {
  const size_t at = FindSegment(f, code);
  if (at != std::string::npos) f.erase(f.begin() + at, f.begin() + at + SegmentSize(f, at));
  return f;
}

inline Bytes Text(const char* s, size_t n) { return Bytes(s, s + n); }

// APP0 with the JFIF identifier (or another of at least 5 bytes).
inline Bytes App0(const char* id5, size_t length = 14) {
  Bytes p(length, 0);
  std::memcpy(p.data(), id5, std::min<size_t>(5, length));
  return Segment(0xE0, p);
}
inline Bytes Adobe(uint8_t transform, size_t length = 12) {
  Bytes p = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform};
  p.resize(length);
  return Segment(0xEE, p);
}

}  // namespace r1k::jpeg_test
