#include "inflate_parallel.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "inflate_block_finder.h"
#include "inflate_parallel_pieces.h"
#include "inflate_piece.h"
#include "platform/system/large_buffer.h"
#include "platform/system/parallel.h"
#include "zlib_framing.h"

namespace r1k {
namespace {

// A piece is never cut smaller than this many compressed bytes. Each
// speculative piece holds its first stretch of output (0.6 to 1.5 million
// symbols in photographs' image data) as 16-bit symbols until it is placed,
// so every piece adds a MiB or two to the peak memory: pieces of 2 MiB keep
// that small beside the output and still give a 12-megapixel image five or
// six of them.
constexpr size_t kMinPieceBytes = size_t{2} << 20;
// Speculative output is copied into place in steps of this many bytes, each
// step's private pages released behind it.
constexpr size_t kCopyStep = size_t{256} << 10;
constexpr unsigned kPlacingThreads = 2;
// Pieces at most. Each holds a MiB or two of 16-bit symbols until it is
// placed: fifteen pieces on 15 processors inflated a 54 MB stream of
// 16-bit RGB 10 to 20 % faster (ten were as fast as fifteen) but raised
// the peak memory by 6 MiB (ten: by 3).
constexpr size_t kMaxPieces = 8;

}  // namespace

// Finds the piece's first block in [from, to), decodes that block and checks
// that another block header follows, trying later positions until one holds.
void StartPiece(Piece& p, std::span<const uint8_t> deflate, uint64_t from, uint64_t to,
                size_t capacity) {
  for (uint64_t bit = from; bit < to; ++bit) {
    bit = FindDynamicBlock(deflate, bit, to);
    if (bit == kNoBlockFound) break;
    if (!p.decoder.StartSpeculative(deflate, bit, capacity)) break;
    p.state = p.decoder.DecodeBlock();
    if (p.state == BlockEnd::kFinal || (p.state == BlockEnd::kMore && p.decoder.NextHeaderParses())) {
      p.start = bit;
      return;
    }
  }
  p.decoder.Free();
  p.state = BlockEnd::kError;
}

namespace {

// Compressed bytes a piece reads are given back in steps of about this many,
// when the caller handed the stream over; each step is a system call that
// every core running the process takes part in.
constexpr size_t kReleaseStep = size_t{1} << 20;
// What is kept either side of the bytes given back: the bit reader loads up
// to 8 bytes ahead, and the piece before ends its last refills past this
// piece's start.
constexpr size_t kReleaseMargin = 4096;

// Decodes blocks until the one that ends at or after `stop` (UINT64_MAX: the
// final block). With `releasable` (the DEFLATE data, handed over), the bytes
// read behind the piece are given back as it goes; `released` tells.
}  // namespace

void FinishPiece(Piece& p, uint64_t stop, uint8_t* releasable, std::atomic<bool>& released) {
  size_t from = static_cast<size_t>(p.start / 8) + kReleaseMargin;
  while (p.state == BlockEnd::kMore && p.decoder.Position() < stop) {
    p.state = p.decoder.DecodeBlock();
    const size_t to = static_cast<size_t>(p.decoder.Position() / 8);
    if (releasable != nullptr && to >= from + kReleaseStep + kReleaseMargin) {
      ReleasePagesWithin(releasable + from, to - kReleaseMargin - from);
      from = to - kReleaseMargin;
      released.store(true, std::memory_order_relaxed);
    }
  }
  // The rest of what it read goes back as soon as it ends, rather than
  // once every piece has: the pieces end at different times.
  const size_t to = static_cast<size_t>(p.decoder.Position() / 8);
  if (releasable != nullptr && to > from + 2 * kReleaseMargin) {
    ReleasePagesWithin(releasable + from, to - kReleaseMargin - from);
    released.store(true, std::memory_order_relaxed);
  }
}

// The byte of the piece's output at `index`, its window markers filled from
// `window` (known bytes at its end); false for a marker naming an unknown
// byte.
static bool Resolve(uint16_t symbol, const uint8_t* window, size_t known, uint8_t& byte) {
  if (symbol < 256) {
    byte = static_cast<uint8_t>(symbol);
    return true;
  }
  const size_t index = symbol - 256u;
  if (index < kInflateWindow - known) return false;
  byte = window[index];
  return true;
}

// The window after piece `p`: the last 32 KiB of its window and its output.
bool NextWindow(const Piece& p, Piece& next) {
  const InflatePiece& d = p.decoder;
  const size_t produced = d.Produced();
  next.window = std::make_unique<uint8_t[]>(kInflateWindow);
  uint8_t* w = next.window.get();
  const size_t from_output = std::min(produced, kInflateWindow);
  const size_t from_window = kInflateWindow - from_output;
  std::memcpy(w, p.window.get() + kInflateWindow - from_window, from_window);
  for (size_t i = 0; i < from_output; ++i) {
    const size_t index = produced - from_output + i;
    uint8_t& byte = w[from_window + i];
    if (index < d.WideCount()) {
      if (!Resolve(d.Wide()[index], p.window.get(), p.known, byte)) return false;
    } else {
      byte = d.Narrow()[index - d.WideCount()];
    }
  }
  next.known = std::min(kInflateWindow, p.known + produced);
  return true;
}

// Writes the piece's output into place, releasing its buffers behind it.
bool PlacePiece(Piece& p, uint8_t* out) {
  InflatePiece& d = p.decoder;
  uint8_t* to = out + p.offset;
  const size_t wide = d.WideCount();
  // Symbols are bytes or window markers (below 256 + 32768); with the whole
  // window known, one table lookup resolves either. The table covers every
  // 16-bit value all the same.
  std::unique_ptr<uint8_t[]> lookup;
  if (wide > 0 && p.known == kInflateWindow) {
    lookup = std::make_unique<uint8_t[]>(65536);
    for (unsigned i = 0; i < 256; ++i) lookup[i] = static_cast<uint8_t>(i);
    std::memcpy(lookup.get() + 256, p.window.get(), kInflateWindow);
  }
  for (size_t done = 0; done < wide;) {
    const size_t step = std::min(kCopyStep, wide - done);
    const uint16_t* from = d.Wide() + done;
    if (lookup) {
      const uint8_t* table = lookup.get();
      for (size_t i = 0; i < step; ++i) to[i] = table[from[i]];
    } else {
      for (size_t i = 0; i < step; ++i) {
        if (!Resolve(from[i], p.window.get(), p.known, to[i])) return false;
      }
    }
    to += step;
    done += step;
    d.ReleaseWide(done);
  }
  const size_t narrow = d.NarrowCount();
  for (size_t done = 0; done < narrow;) {
    const size_t step = std::min(kCopyStep, narrow - done);
    std::memcpy(to, d.Narrow() + done, step);
    to += step;
    done += step;
    d.ReleaseNarrow(done);
  }
  d.Free();
  return true;
}

namespace {

// Adler-32 of out[0, size), in parallel chunks joined by adler32_combine.
uint32_t ParallelAdler32(const uint8_t* out, size_t size) {
  constexpr size_t kChunk = size_t{2} << 20;
  const size_t chunks = (size + kChunk - 1) / kChunk;
  if (chunks <= 1) return libdeflate_adler32(1, out, size);
  std::vector<uint32_t> sums(chunks);
  ParallelFor(chunks, 0, [&](size_t i) {
    const size_t begin = i * kChunk;
    sums[i] = libdeflate_adler32(1, out + begin, std::min(kChunk, size - begin));
  });
  uLong sum = sums[0];
  for (size_t i = 1; i < chunks; ++i) {
    const size_t begin = i * kChunk;
    sum = adler32_combine(sum, sums[i], static_cast<z_off_t>(std::min(kChunk, size - begin)));
  }
  return static_cast<uint32_t>(sum);
}

unsigned ChoosePieces(size_t deflate_bytes) {
  const size_t by_size = deflate_bytes / kMinPieceBytes;
  return static_cast<unsigned>(
      std::max<size_t>(1, std::min<size_t>({LogicalProcessorCount(), kMaxPieces, by_size})));
}

bool Inflate(std::span<const uint8_t> stream, uint8_t* out, size_t size, unsigned count,
             bool* released) {
  if (!ZlibHeaderValid(stream)) return false;
  const std::span<const uint8_t> deflate = stream.subspan(kZlibHeaderBytes);
  const uint64_t total_bits = uint64_t{deflate.size()} * 8;
  if (count == 0) count = ChoosePieces(deflate.size());
  count = static_cast<unsigned>(std::min<uint64_t>(count, total_bits));

  std::vector<Piece> pieces(count);
  // Each piece finds its start in its own share of the bits; the first
  // starts where the stream does.
  ParallelFor(count, 0, [&](size_t i) {
    Piece& p = pieces[i];
    try {
      if (i == 0) {
        p.decoder.StartDirect(deflate, 0, out, size);
        p.start = 0;
        p.state = p.decoder.DecodeBlock();
      } else {
        StartPiece(p, deflate, total_bits * i / count, total_bits * (i + 1) / count, size);
      }
    } catch (...) {
      p.failed = true;
    }
  });
  std::vector<Piece*> chain;
  for (Piece& p : pieces) {
    if (p.failed) return false;
    if (p.start != kNoBlockFound) chain.push_back(&p);
  }
  if (chain[0]->state == BlockEnd::kError) return false;

  // Each decodes up to the next one's start. From here on a handed-over
  // stream is given back as it is read, and a doubt can no longer be
  // settled by inflating it again: the caller must read it anew.
  uint8_t* const releasable = released != nullptr ? const_cast<uint8_t*>(deflate.data()) : nullptr;
  std::atomic<bool> gaveBack{false};
  ParallelFor(chain.size(), 0, [&](size_t i) {
    FinishPiece(*chain[i], i + 1 < chain.size() ? chain[i + 1]->start : UINT64_MAX, releasable,
                gaveBack);
  });
  if (released != nullptr) *released = gaveBack.load(std::memory_order_relaxed);
  for (size_t i = 0; i < chain.size(); ++i) {
    const Piece& p = *chain[i];
    const bool last = i + 1 == chain.size();
    if (last ? p.state != BlockEnd::kFinal
             : p.state != BlockEnd::kMore || p.decoder.Position() != chain[i + 1]->start) {
      return false;
    }
  }
  // The Adler-32 follows the final block's last byte.
  const uint64_t end_byte = (chain.back()->decoder.Position() + 7) / 8;
  if (deflate.size() - end_byte < kAdler32Bytes) return false;

  // Offsets and windows: a short chain, each window from the one before.
  size_t offset = 0;
  for (size_t i = 0; i < chain.size(); ++i) {
    Piece& p = *chain[i];
    p.offset = offset;
    const size_t produced = p.decoder.Produced();
    if (produced > size - offset) return false;
    offset += produced;
    if (i == 0) {
      p.window = std::make_unique<uint8_t[]>(kInflateWindow);  // nothing known before the start
      p.known = 0;
    }
    if (i + 1 < chain.size() && !NextWindow(p, *chain[i + 1])) return false;
  }
  if (offset != size) return false;
  const uint8_t* trailer = deflate.data() + end_byte;
  const uint32_t expected = LoadAdler32(trailer);
  if (released != nullptr) {
    ReleasePagesWithin(const_cast<uint8_t*>(stream.data()), stream.size());
    *released = true;
  }

  std::atomic<bool> placed{true};
  // Two threads at a time: each has up to a huge page of `out` faulted in
  // ahead of the private bytes it has released, and copying is bound by
  // memory bandwidth anyway.
  ParallelFor(chain.size() - 1, kPlacingThreads, [&](size_t i) {
    try {
      if (!PlacePiece(*chain[i + 1], out)) placed.store(false);
    } catch (...) {
      placed.store(false);
    }
  });
  if (!placed.load()) return false;

  return ParallelAdler32(out, size) == expected;
}

}  // namespace

bool ParallelInflateWorthwhile(size_t compressed) {
  return compressed >= (size_t{8} << 20) && LogicalProcessorCount() >= 8;
}

bool InflateParallel(std::span<const uint8_t> stream, uint8_t* out, size_t size, unsigned pieces,
                     bool* released) {
  if (released != nullptr) *released = false;
  try {
    return Inflate(stream, out, size, pieces, released);
  } catch (...) {
    return false;  // out of memory or threads: not known
  }
}

}  // namespace r1k
