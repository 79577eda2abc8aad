// The image resampler: separable Lanczos-3 in exact integer arithmetic.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/image/image.h"
#include "platform/image/plane_rows.h"
#include "platform/image/rows_follower.h"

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

// True when ResampleLanczos3Ready takes sources of this layout: the grey
// and RGBA layouts, whose rows enter the first pass one by one (paletted
// sources have ResampleLanczos3Indexed; planar and CMYK sources are
// resampled whole).
bool StreamsLayoutOf(const Image& shape);

// A paletted source made on a thread of its own while the resample runs:
// make(ready) makes the rows of indices top to bottom and calls ready(rows)
// whenever rows [0, rows) may be read through row(y), which yields row y's
// width indices (valid until the resample returns). make is false when the
// rows cannot be made. follower, when set, follows the result as its rows
// are made (ImageRowsFollower), on the resample's workers.
struct IndexedRows {
  std::function<bool(const std::function<void(uint32_t rows)>& ready)> make;
  std::function<const uint8_t*(uint32_t y)> row;
  ImageRowsFollower* follower = nullptr;
};

// The result of ResampleLanczos3 on the complete paletted source of this
// shape (palette and dimensions; its indices are not read), from rows of
// indices that are made while the first pass runs over those made so far;
// the colours are looked up as the workers need them, so neither the
// source's colours nor its indices are copied whole. As for
// ResampleLanczos3Ready: every row is made, even for a result without
// pixels, except for kSource (nothing is made); kSourceFailed when make
// failed.
Resampled ResampleLanczos3Indexed(const Paletted& shape, uint32_t targetWidth,
                                  uint32_t targetHeight, const IndexedRows& rows,
                                  unsigned workers = 0);

// A grey or RGBA source made on a thread of its own while the resample
// runs: make(ready) makes the rows top to bottom and calls ready(rows)
// whenever rows [0, rows) may be read through convert(y, out), which writes
// row y's samples in the source's layout (uint8_t for the 8-bit layouts,
// uint16_t for the 16-bit ones) and may be called from several threads at
// once, until the resample returns. make is false when the rows cannot be
// made. done, when set, is called from any worker with a growing count
// whenever rows [0, rows) have all been converted and are not read again,
// so that their memory may be given back. follower as for IndexedRows.
struct ReadyRows {
  std::function<bool(const std::function<void(uint32_t rows)>& ready)> make;
  std::function<void(uint32_t y, void* out)> convert;
  std::function<void(uint32_t rows)> done = nullptr;
  ImageRowsFollower* follower = nullptr;
};

// The result of ResampleLanczos3 on the complete source of this shape (its
// samples are not read), from rows made while every worker filters those
// made so far, each converting its rows itself, so that the source never
// exists whole. Every row is made, even for a result without pixels,
// except when the result is the source itself (kSource): then nothing is
// made and the caller needs the whole source after all. kSourceFailed when
// make failed; kTooLarge also for a layout that StreamsLayoutOf refuses.
Resampled ResampleLanczos3Ready(const Image& shape, uint32_t targetWidth, uint32_t targetHeight,
                                const ReadyRows& rows, unsigned workers = 0);

// A resample whose source is handed over plane by plane as a decoder makes
// it (TakeRows: plane 0 grey or luma, 1 and 2 the chroma planes, each at its
// own resolution), from any thread and in any order. Each row is filtered
// by the first pass at once; once every row has been given, Finish runs the
// second pass and yields what ResampleLanczos3 yields for the whole source.
// Alternatively FinishAsLines leaves the second pass to whoever reads the
// result's lines (PlaneLineSource): each line is made when it is asked
// for, and the whole result is never held. Either is called once.
class FedResample : public PlaneRowSink, public PlaneLineSource {
 public:
  virtual Resampled Finish() = 0;
  // True when every line can be made: then the lines are those of the
  // Gray8 or YCbCr (4:4:4) image Finish would have yielded.
  virtual bool FinishAsLines() = 0;
};

// True when StartFedResample takes sources of this layout: Gray8 and YCbCr.
bool FeedsLayoutOf(const Image& shape);

// A fed resample of a source of this shape (its samples are not read). Null
// when ResampleLanczos3 would not resample such a source, with `kind`
// telling what it yields instead (kSource, or kTooLarge also for a layout
// FeedsLayoutOf refuses).
std::unique_ptr<FedResample> StartFedResample(const Image& shape, uint32_t targetWidth,
                                              uint32_t targetHeight, Resampled::Kind& kind,
                                              unsigned workers = 0);

}  // namespace r1k
