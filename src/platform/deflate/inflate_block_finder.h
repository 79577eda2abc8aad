// Finding where a dynamic Huffman block (BTYPE 2, RFC 1951 3.2.7) may begin
// in the middle of a DEFLATE stream, without knowing what came before.
#pragma once

#include <cstdint>
#include <span>

namespace r1k {

inline constexpr uint64_t kNoBlockFound = UINT64_MAX;

// The first bit position in [from, to) of `deflate` at which a dynamic block
// header parses strictly (see ReadDynamicTables), or kNoBlockFound. Most
// positions are refused after a few bits.
uint64_t FindDynamicBlock(std::span<const uint8_t> deflate, uint64_t from, uint64_t to);

}  // namespace r1k
