// How a decoder's rows reach a consumer that takes them while the image is
// still being decoded (the resampler's first pass), so that the decoded
// image is never held whole: the decoder tells the consumer when rows are
// ready, in one of two ways, by where the rows stay.
//
// - Rows the decoder keeps, made top to bottom (a PNG's unfiltered
//   scanlines, or its palette indices): AnnounceRows says that rows from
//   the top may now be read, and the consumer's threads read them through
//   the RowReader it was given, each converting the rows it takes.
// - Rows the decoder hands over (a JPEG's planes, each at its own
//   resolution, made in bands by several threads): TakeRows gives them,
//   and the consumer is done with them when it returns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace r1k {

// The consumer's side: what the decoder calls as rows become ready. A
// consumer takes the one kind its source makes; the other does nothing.
class StreamedRows {
 public:
  virtual ~StreamedRows() = default;

  // Rows [0, rows) of a source read through a RowReader can be read now.
  // Called from the decoding thread, with counts that grow; the rows stay
  // readable until the consumer has finished.
  virtual void AnnounceRows(uint32_t rows) { (void)rows; }

  // Rows [first, first + count) of plane `plane` (0 luma or grey, 1 Cb,
  // 2 Cr), one after the other `stride` bytes apart, each as wide as the
  // plane. Called from any thread, in any order, for disjoint rows; every
  // row of every plane arrives once before a decode succeeds. Must not
  // throw.
  virtual void TakeRows(int plane, uint32_t first, uint32_t count, const uint8_t* rows,
                        size_t stride) {
    (void)plane, (void)first, (void)count, (void)rows, (void)stride;
  }
  // False while TakeRows would still wait for the consumer to be set up,
  // so that a caller with other work can do that first.
  virtual bool Ready() const { return true; }
};

// The decoder's side for rows it keeps: how the consumer reads them.
class RowReader {
 public:
  virtual ~RowReader() = default;

  // Row y, once announced: its width pixels in the samples of the source's
  // layout (uint16_t at 16 bits), or a paletted source's width indices.
  // Either written to `buffer`, which holds such a row, and `buffer`
  // returned, or the reader's own row returned. Called from any number of
  // threads at once.
  virtual const void* ReadRow(uint32_t y, void* buffer) const = 0;
  // Rows [0, rows) have been read and are not read again, so that their
  // memory may be given back. Called from any thread, with counts that
  // grow, each larger than those before it was taken.
  virtual void RowsRead(uint32_t rows) { (void)rows; }
};

}  // namespace r1k
