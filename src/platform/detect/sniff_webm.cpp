// "Matches the signature for WebM": an EBML header (magic 1A 45 DF A3) in
// whose first 38 bytes a DocType element (ID 42 82) carries the text "webm".
// The element's size is an EBML variable-length integer, skipped by its
// length in bytes; a DocType that is not "webm" lets the search go on.
#include <string_view>

#include "sniff_signatures.h"

namespace r1k::sniff {
namespace {

// The length in bytes of the EBML variable-length integer at index: one
// more than the number of leading zero bits of its first byte, at most 8.
size_t VintLength(std::span<const uint8_t> data, size_t index) {
  constexpr size_t kMaxVintLength = 8;
  uint8_t mask = 0x80;
  size_t length = 1;
  while (length < kMaxVintLength && length < data.size()) {
    if ((data[index] & mask) != 0) break;
    mask >>= 1;
    ++length;
  }
  return length;
}

// Whether pattern follows at offset after any run of 00 padding bytes, all
// before end.
bool MatchesPaddedSequence(std::span<const uint8_t> data, std::string_view pattern, size_t offset,
                           size_t end) {
  while (offset < end && data[offset] == 0x00) ++offset;
  if (end - offset < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (data[offset + i] != static_cast<uint8_t>(pattern[i])) return false;
  }
  return true;
}

}  // namespace

bool MatchesWebmSignature(std::span<const uint8_t> data) {
  if (data.size() < 4) return false;
  if (data[0] != 0x1A || data[1] != 0x45 || data[2] != 0xDF || data[3] != 0xA3) return false;
  constexpr size_t kSearchEnd = 38;
  for (size_t iter = 4; iter + 1 < data.size() && iter < kSearchEnd; ++iter) {
    if (data[iter] != 0x42 || data[iter + 1] != 0x82) continue;
    iter += 2;
    if (iter >= data.size()) return false;
    iter += VintLength(data, iter);
    if (iter >= data.size()) return false;
    if (MatchesPaddedSequence(data, "webm", iter, data.size())) return true;
  }
  return false;
}

}  // namespace r1k::sniff
