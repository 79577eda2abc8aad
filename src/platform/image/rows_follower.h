// Work that follows an image while it is being made, row by row from the
// top: an encoder compressing the first rows of the resampler's result
// while the resampler's workers make the rest, on those same workers
// whenever they have nothing else to do.
#pragma once

#include <cstdint>

#include "image.h"

namespace r1k {

class ImageRowsFollower {
 public:
  virtual ~ImageRowsFollower() = default;

  // Once, before any row is made: the image whose rows will be made. Its
  // dimensions and layout are final, its samples not yet; it exists only
  // until the maker has finished it (a streamed resample's Finish), and
  // nothing is called after that.
  virtual void Start(const Image& image) = 0;
  // Rows [0, rows) are final and are no longer written. Called from any
  // thread, with counts that only grow, each after the rows it counts were
  // written (a release, for the Step that reads them).
  virtual void RowsDone(uint32_t rows) = 0;
  // Does one small piece of the work that the final rows allow, on the
  // calling thread: false when there is none at the moment. Called from
  // any number of threads at once; throws nothing.
  virtual bool Step() = 0;
};

}  // namespace r1k
