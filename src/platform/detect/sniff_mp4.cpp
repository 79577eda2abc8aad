// "Matches the signature for MP4": the file starts with an ISO base media
// "ftyp" box (ISO/IEC 14496-12) that lies wholly inside the sniffed bytes and
// names a brand beginning "mp4", either as its major brand or as one of its
// compatible brands.
#include "sniff_signatures.h"

namespace r1k::sniff {
namespace {

bool IsMp4Brand(std::span<const uint8_t> data, size_t at) {
  return data[at] == 'm' && data[at + 1] == 'p' && data[at + 2] == '4';
}

}  // namespace

bool MatchesMp4Signature(std::span<const uint8_t> data) {
  if (data.size() < 12) return false;
  // Box layout: 32-bit big-endian size, "ftyp", major brand, minor version
  // (4 bytes), then compatible brands of 4 bytes each up to the box's end.
  const uint64_t boxSize = (uint64_t{data[0]} << 24) | (uint64_t{data[1]} << 16) |
                           (uint64_t{data[2]} << 8) | uint64_t{data[3]};
  if (data.size() < boxSize || boxSize % 4 != 0) return false;
  if (data[4] != 'f' || data[5] != 't' || data[6] != 'y' || data[7] != 'p') return false;
  if (IsMp4Brand(data, 8)) return true;
  // boxSize is a multiple of 4 and at most data.size(), so every brand read
  // below lies inside data.
  for (size_t at = 16; at < boxSize; at += 4) {
    if (IsMp4Brand(data, at)) return true;
  }
  return false;
}

}  // namespace r1k::sniff
