// A zlib stream compressed in parallel pieces. The input is cut at fixed
// offsets into pieces of kPieceSize bytes; each piece is deflated on its own
// by libdeflate at level 6 (32 KiB window, no preset dictionary). Every
// piece but the last has the final bit of its last block cleared and an
// empty stored block appended, which ends it on a byte boundary as a zlib
// sync flush does, so the pieces simply follow one another; the last piece
// ends the stream with its final block, or an empty final block ends an
// empty stream. The Adler-32 values of the pieces are combined into the
// trailer. The result is one valid zlib stream with
// the header 78 9C, though not byte for byte the one zlib would make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <zlib.h>

#include "zlib_stream.h"

namespace r1k {

// One compressed piece.
struct DeflatedPieceResult {
  bool ok = false;
  size_t size = 0;   // compressed bytes in the output buffer
  uLong adler = 1;   // Adler-32 of the piece's input alone
  size_t input = 0;  // the piece's input bytes
};

// The pieces of a filled input (ZlibStream::WriteFilled) compressed
// before the stream is written, each exactly as the stream compresses it,
// on whichever threads have the time; writing the stream then compresses
// only the pieces still missing.
class DeflatedPieces {
 public:
  explicit DeflatedPieces(uint64_t totalSize);

  uint64_t TotalSize() const { return totalSize_; }
  size_t Count() const { return made_.size(); }
  // The last input byte of piece i, plus one.
  uint64_t EndOf(size_t i) const;
  // Compresses piece i from the input `fill` makes: each piece at most once,
  // from any thread. Throws nothing; a piece that could not be made (no
  // memory) is left to the stream.
  void Make(size_t i, const ZlibStream::Fill& fill);

 private:
  friend class PiecewiseZlibStream;
  struct Made {
    DeflatedPieceResult result;
    std::vector<uint8_t> output;
  };
  uint64_t totalSize_;
  std::vector<Made> made_;
};

class PiecewiseZlibStream final : public ZlibStream {
 public:
  static constexpr size_t kPieceSize = size_t{64} << 10;

  static constexpr uint64_t kSizeUnknown = UINT64_MAX;

  // workers == 0: one per logical processor. The bytes written do not depend
  // on the number of workers, nor on how the input is cut into writes.
  // With the input's total size known, the write that completes it
  // compresses the last piece too, with the others.
  explicit PiecewiseZlibStream(ByteSink& out, unsigned workers = 0,
                               uint64_t totalSize = kSizeUnknown);

  // Compresses every whole piece the input completes but the last, straight
  // from `data`; the last is kept until it is known whether it ends the
  // stream.
  bool Write(const uint8_t* data, size_t size) override;
  bool Finish() override;
  // Each piece filled on the worker that compresses it.
  bool WriteFilled(uint64_t totalSize, const Fill& fill) override;
  // The same, taking over the pieces made ahead (for the same input).
  bool WriteFilled(uint64_t totalSize, const Fill& fill, DeflatedPieces& ahead);

 private:
  struct Piece {
    const uint8_t* data;
    size_t size;
  };
  // Piece i's input: given, or made in the scratch buffer.
  using PieceSource = std::function<Piece(size_t i, std::vector<uint8_t>& scratch)>;
  // Compresses `count` pieces in parallel and writes them out in order; the
  // last of them ends the stream when `final`.
  // Pieces made ahead, when given, are taken over rather than compressed.
  bool CompressPieces(size_t count, const PieceSource& source, bool final,
                      DeflatedPieces* ahead = nullptr);
  bool CompressPieces(const std::vector<Piece>& pieces, bool final);
  bool WriteEnd(const uint8_t* data, size_t size);
  // The last pieces, the last of them ending the DEFLATE data.
  bool EndPieces(const std::vector<Piece>& pieces);
  bool EmitTrailer();
  bool Emit(const uint8_t* data, size_t size);
  std::vector<uint8_t> TakeOutputBuffer();
  void ReturnOutputBuffer(std::vector<uint8_t>&& buffer);

  ByteSink& out_;
  unsigned workers_;
  uint64_t totalSize_;
  uint64_t written_ = 0;  // input taken so far
  bool ended_ = false;    // the last piece is out: only the trailer is left
  bool failed_ = false;
  bool headerWritten_ = false;
  uLong adler_ = 1;  // Adler-32 of the input compressed so far
  // The input not yet compressed: at most one piece, whole only when it was
  // the end of the last write.
  std::vector<uint8_t> tail_;
  // Output buffers of pieces written out, for the next pieces: only as many
  // exist as pieces are between compressing and being written.
  std::vector<std::vector<uint8_t>> spareOutputs_;
};

}  // namespace r1k
