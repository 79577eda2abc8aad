// Walking the blocks of a raw DEFLATE stream (RFC 1951) without making its
// output: every code is decoded and skipped, so that the bit where the last
// block begins is known, in a fraction of the time a full inflate takes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace r1k {

// For a complete stream of `size` bytes that inflates to exactly `expected`
// bytes and ends in its last byte: where its final block begins, in bits
// from the start, and how many padding bits follow the end of that block in
// the last byte. False for anything else (a broken or incomplete stream, or
// one that yields another length).
bool FindLastDeflateBlock(const uint8_t* data, size_t size, size_t expected,
                          size_t& lastBlockBit, unsigned& paddingBits);

}  // namespace r1k
