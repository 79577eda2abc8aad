// Walking the blocks of a raw DEFLATE stream (RFC 1951) without making its
// output: every code is decoded and skipped, so that the bit where the last
// block begins is known, in a fraction of the time a full inflate takes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace r1k {

// Where a stream comes from.
enum class DeflateSource {
  kAny,
  // The program's own compressor, just now: a valid stream that ends in its
  // last byte, zero bits padding it. Its final block is then not walked
  // where its end can be told from the stream's last bits alone.
  kOwnCompressor,
};

// For a complete stream of `size` bytes that inflates to exactly `expected`
// bytes and ends in its last byte: where its final block begins, in bits
// from the start, and how many padding bits follow the end of that block in
// the last byte. False for anything else (a broken or incomplete stream, or
// one that yields another length), which for kOwnCompressor is checked only
// as far as the blocks are walked.
bool FindLastDeflateBlock(const uint8_t* data, size_t size, size_t expected,
                          size_t& lastBlockBit, unsigned& paddingBits,
                          DeflateSource source = DeflateSource::kAny);

}  // namespace r1k
