// A decoder for the streamed resample's tests: rows made by `make` on the
// calling thread and announced to the resample (StartResample with a
// reader), read through `convert` (written into the worker's buffer) or
// `row` (the maker's own row), and reported read to `done`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/image/image.h"
#include "platform/image/rows_follower.h"
#include "platform/image/streamed_rows.h"
#include "platform/resample/resample.h"

namespace r1k {

struct MadeRows {
  // Makes the rows top to bottom, calling ready(rows) whenever rows
  // [0, rows) may be read; false when they cannot be made.
  std::function<bool(const std::function<void(uint32_t rows)>& ready)> make;
  std::function<void(uint32_t y, void* out)> convert = nullptr;
  std::function<const void*(uint32_t y)> row = nullptr;
  std::function<void(uint32_t rows)> done = nullptr;
  ImageRowsFollower* follower = nullptr;
};

class MadeRowsReader final : public RowReader {
 public:
  explicit MadeRowsReader(const MadeRows& rows) : rows_(rows) {}
  const void* ReadRow(uint32_t y, void* buffer) const override {
    if (rows_.row) return rows_.row(y);
    rows_.convert(y, buffer);
    return buffer;
  }
  void RowsRead(uint32_t rows) override {
    if (rows_.done) rows_.done(rows);
  }

 private:
  const MadeRows& rows_;
};

// The streamed resample of the rows of this shape, made here; the kind
// StartResample tells when it starts none.
inline Resampled ResampleMade(const Image& shape, uint32_t targetWidth, uint32_t targetHeight,
                              const MadeRows& rows, unsigned workers = 0) {
  MadeRowsReader reader(rows);
  Resampled::Kind kind;
  std::unique_ptr<StreamedResample> resample =
      StartResample(shape, {&reader, rows.follower}, targetWidth, targetHeight, kind, workers);
  if (resample == nullptr) return {kind, {}};
  bool made = false;
  try {
    made = rows.make([&resample](uint32_t count) { resample->AnnounceRows(count); });
  } catch (...) {
    made = false;
  }
  return resample->Finish(made);
}

}  // namespace r1k
