// The pieces of a speculative parallel inflate (inflate_parallel.cpp), shared
// with the windowed inflate (inflate_windowed.cpp), which runs them a window
// of the stream at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "inflate_block_finder.h"
#include "inflate_piece.h"

namespace r1k {

struct Piece {
  InflatePiece decoder;
  uint64_t start = kNoBlockFound;  // bit position of its first block
  BlockEnd state = BlockEnd::kError;
  size_t offset = 0;               // where its output goes in `out`
  // The resolved 32 KiB before its start; `known` of them (the newest) exist.
  std::unique_ptr<uint8_t[]> window;
  size_t known = 0;
  bool failed = false;
};

// Finds the piece's first block in [from, to), decodes that block and checks
// that another block header follows, trying later positions until one holds.
void StartPiece(Piece& p, std::span<const uint8_t> deflate, uint64_t from, uint64_t to,
                size_t capacity);

// Decodes blocks until the one that ends at or after `stop` (UINT64_MAX: the
// final block). With `releasable` (the DEFLATE data, handed over), the bytes
// read behind the piece are given back as it goes; `released` tells.
void FinishPiece(Piece& p, uint64_t stop, uint8_t* releasable, std::atomic<bool>& released);

// The window after piece `p`: the last 32 KiB of its window and its output.
bool NextWindow(const Piece& p, Piece& next);

// Writes the piece's output into out + p.offset, releasing its buffers
// behind it.
bool PlacePiece(Piece& p, uint8_t* out);

}  // namespace r1k
