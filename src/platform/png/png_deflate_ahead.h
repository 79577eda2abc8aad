// The image data of a PNG whose image is still being made (the
// resampler's result), compressed ahead: each 64 KiB piece of the zlib
// stream's input is filtered and compressed as soon as the rows it covers
// are final, on the maker's workers whenever they have nothing else to do.
// Writing the PNG then compresses only the pieces left, and the bytes are
// those of compressing them all at the end.
//
// The pieces are made for the format the image will have; an image whose
// opacity is known before its samples exist (an opaque source gives an
// opaque result) has its format known from the start. Otherwise the image
// is written with alpha only if some pixel is not opaque, so no piece is
// made until a final row shows one: an image that turns out opaque (many
// RGBA files are) has no pieces compressed in vain. The encoder takes the
// pieces over only when the finished image turns out to have that format.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/deflate/deflate_pieces.h"
#include "platform/image/rows_follower.h"
#include "png_encode_format.h"
#include "png_encode_scanlines.h"

namespace r1k {

class PngDeflateAhead final : public ImageRowsFollower {
 public:
  // For an image that will be opaque, or not.
  explicit PngDeflateAhead(bool opaque) : opaque_(opaque) {}

  void Start(const Image& image) override;
  void RowsDone(uint32_t rows) override;
  bool Step() override;

  // Once the image is finished: the pieces made for it, when they were
  // made for this format and stream size; null otherwise.
  DeflatedPieces* PiecesFor(const PngFormat& format, uint64_t streamInput);

 private:
  // The rows piece i covers, from the top.
  uint32_t RowsCovering(size_t i) const;
  // Whether the format is known for the final rows [0, rows): looks for a
  // pixel that is not opaque in the rows not yet looked at, on one thread
  // at a time.
  bool FormatKnown(uint32_t rows);

  const bool opaque_;
  PngFormat format_;
  uint64_t stride_ = 1;
  // Only while the image is being made: it reads the image's rows.
  std::optional<ScanlineFill> fill_;
  std::optional<DeflatedPieces> pieces_;
  std::atomic<uint32_t> rowsDone_{0};
  std::atomic<size_t> next_{0};  // the next piece to make, top to bottom
  // The image being made, for its alpha, while the format is not known.
  const Image* image_ = nullptr;
  std::atomic<bool> formatKnown_{false};
  std::atomic<bool> looking_{false};  // a thread is looking at rows' alpha
  uint32_t rowsLookedAt_ = 0;         // rows without a transparent pixel; by the looker
};

}  // namespace r1k
