// The image resampler: separable Lanczos-3 in exact integer arithmetic.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/image/image.h"
#include "platform/image/plane_lines.h"
#include "platform/image/rows_follower.h"
#include "platform/image/streamed_rows.h"

namespace r1k {

struct Resampled {
  enum class Kind {
    kNewImage,  // `image` holds the result
    kSource,    // the source itself is the result (same size, or empty source)
    kTooLarge,  // memory for the intermediate or the result cannot be had
    kSourceFailed,  // a streamed source could not make its rows
  };
  Kind kind = Kind::kSource;
  Image image;
};

// Output height for a source of width x height scaled to targetWidth:
// trunc(height / s + 0.7) with s = width / targetWidth, in double precision.
uint64_t ProportionalHeight(uint32_t width, uint32_t height, uint32_t targetWidth);

// Resamples to targetWidth x targetHeight; targetHeight 0 means in
// proportion. workers == 0 means one worker per logical processor; the
// result does not depend on the number of workers.
Resampled ResampleLanczos3(const Image& source, uint32_t targetWidth,
                           uint32_t targetHeight, unsigned workers = 0);

// True when ResampleLanczos3 yields the source itself (kSource) for a
// source of this shape: same size, or no pixels.
bool ResampleKeepsSource(const Image& shape, uint32_t targetWidth, uint32_t targetHeight);

// A source that a decoder makes while it is resampled (see
// image/streamed_rows.h): how its rows become ready, and who follows the
// result as it is made.
struct StreamedSource {
  // Rows the decoder keeps and announces (AnnounceRows), read by the
  // resampler's workers through `reader`: the grey and RGBA layouts, and
  // paletted rows of indices. Null for rows handed over (TakeRows): Gray8
  // and YCbCr, each plane at its own resolution.
  RowReader* reader = nullptr;
  // When set, follows the result as its rows are made (ImageRowsFollower),
  // on the resample's workers; for rows read through a reader.
  ImageRowsFollower* follower = nullptr;
};

// A resample under way whose source arrives through its StreamedRows side.
// Rows read through a reader are filtered by both passes at once, through a
// ring of intermediate rows, by workers that begin at once and wait for
// the rows announced; rows handed over are filtered by the first pass as
// they come, from the decoder's threads.
class StreamedResample : public StreamedRows {
 public:
  // Once the decoder has ended, `made` telling whether it made every row:
  // what ResampleLanczos3 yields for the whole source, or kSourceFailed.
  // Called once, from the decoding thread. A resample destroyed without it
  // stops its workers and yields nothing.
  virtual Resampled Finish(bool made) = 0;
  // Instead of Finish, for planes handed over of which every row was given:
  // the result's lines, for whoever reads them line by line (the JPEG
  // encoder); the lines are those of the Gray8 or YCbCr (4:4:4) image
  // Finish would have yielded, valid as long as this object. Null when they
  // cannot be made, and for rows read through a reader (whose image Finish
  // yields).
  virtual const PlaneLineSource* FinishAsLines() = 0;
};

// A streamed resample of a source of this shape (layout and dimensions; a
// paletted source's palette; its samples are not read), made by `source`'s
// decoder. Null when ResampleLanczos3 would not resample such a source,
// with `kind` telling what it yields instead (kSource: the whole source is
// the result), or when the source cannot be streamed this way or the
// resample would not fit in memory (kTooLarge). The result does not depend
// on the number of workers, nor on when the rows arrive.
std::unique_ptr<StreamedResample> StartResample(const Image& shape, const StreamedSource& source,
                                                uint32_t targetWidth, uint32_t targetHeight,
                                                Resampled::Kind& kind, unsigned workers = 0);

}  // namespace r1k
