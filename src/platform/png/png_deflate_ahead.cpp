/*
 * Compresses image data in pieces while the rows are still being made. Start settles the assumed
 * format, RowsDone publishes how many rows are final, and concurrent Step calls claim pieces
 * through a shared counter. PiecesFor ends the making and hands the pieces over.
 */
#include "png_deflate_ahead.h"

#include <functional>
#include <new>

#include "platform/deflate/zlib_stream.h"

namespace r1k {
void PngDeflateAhead::Start(const Image& image) {
  format_ = PngFormatKnowingOpacity(image, opaque_);
  image_ = &image;
  formatKnown_.store(opaque_ || !PngFormatDependsOnOpacity(image), std::memory_order_relaxed);
  stride_ = format_.rowBytes + 1;
  const uint64_t streamInput = stride_ * HeightOf(image);
  // A stream this small is one zlib stream, not pieces.
  if (streamInput <= kParallelDeflateThreshold) return;
  try {
    pieces_.emplace(streamInput);
    fill_.emplace(image, format_);
  } catch (const std::bad_alloc&) {
    pieces_.reset();  // every piece is left to the encoder
  }
}

void PngDeflateAhead::RowsDone(uint32_t rows) {
  uint32_t before = rowsDone_.load(std::memory_order_relaxed);
  // The count only rises; the release pairs with Step's acquire, so a thread that sees the count
  // also sees those rows' samples.
  while (before < rows &&
         !rowsDone_.compare_exchange_weak(before, rows, std::memory_order_release,
                                          std::memory_order_relaxed)) {
  }
}

uint32_t PngDeflateAhead::RowsCovering(size_t i) const {
  // With a stride of 1001, a piece ending at byte 65536 needs 65535 / 1001 + 1 = 66 rows.
  return static_cast<uint32_t>((pieces_->EndOf(i) - 1) / stride_ + 1);
}

bool PngDeflateAhead::FormatKnown(uint32_t rows) {
  if (formatKnown_.load(std::memory_order_acquire)) return true;
  // A second thread turns back instead of waiting; this flag also hands rowsLookedAt_ from one
  // looker to the next.
  if (looking_.exchange(true, std::memory_order_acquire)) return false;
  const uint32_t from = rowsLookedAt_;
  if (rows > from) {
    if (!RowsOpaque(*image_, from, rows)) {
      formatKnown_.store(true, std::memory_order_release);
    }
    rowsLookedAt_ = rows;
  }
  looking_.store(false, std::memory_order_release);
  return formatKnown_.load(std::memory_order_acquire);
}

bool PngDeflateAhead::Step() {
  if (!fill_) return false;
  const uint32_t rows = rowsDone_.load(std::memory_order_acquire);
  if (!FormatKnown(rows)) return false;
  size_t i = next_.load(std::memory_order_relaxed);
  do {
    // A failed exchange reloads i, so both limits are tested again.
    if (i >= pieces_->Count() || RowsCovering(i) > rows) return false;
  } while (!next_.compare_exchange_weak(i, i + 1, std::memory_order_relaxed));
  pieces_->Make(i, std::cref(*fill_));
  return true;
}

DeflatedPieces* PngDeflateAhead::PiecesFor(const PngFormat& format, uint64_t streamInput) {
  // No Step may still be running here, since it reads through fill_.
  fill_.reset();
  if (!pieces_ || !(format == format_) || pieces_->TotalSize() != streamInput) return nullptr;
  return &*pieces_;
}

}  // namespace r1k
