// The Lanczos-3 kernel and the integer weight tables built from it, one per
// axis and pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace r1k::resample {

// sinc(x) * sinc(x / 3) on the open interval (-3, 3), 0 elsewhere.
double Lanczos3(double x);

// The taps of one output sample after the taps that read the same clamped
// edge sample have been merged and the zero weights at both ends dropped:
// `count` weights starting at `base` in the table, for the source samples
// first, first + 1, ... .
struct OutputTaps {
  size_t base = 0;
  uint32_t first = 0;
  uint32_t count = 0;
  // The sum of all weights of this output (the divisor). For the 8-bit
  // weight scale this is already wrapped to 32 bits as the sums are.
  int64_t weightSum = 1;
};

struct WeightTable {
  std::vector<OutputTaps> outputs;
  std::vector<int32_t> weights;
};

// The weight scale: 256 for 8-bit samples, 65536 for 16-bit samples.
inline constexpr int32_t kScale8 = 256;
inline constexpr int32_t kScale16 = 65536;

// Taps per output sample: 6 * max(ceil(scale), 1).
uint64_t FilterLength(double scale);

// Weights kept per output in the table: no more than the taps, nor than the
// source has samples.
uint64_t TableStride(uint64_t nIn, double scale);

// Bytes a table for nOut outputs from nIn inputs at this scale needs.
uint64_t WeightTableBytes(uint64_t nIn, uint64_t nOut, double scale);

// Builds the table for a pass making nOut samples from nIn samples
// (nIn >= 1) at the given scale (source samples per output sample). Returns
// false when a merged weight does not fit the table's 32 bits or a divisor is
// not positive, which this kernel only allows for sources far beyond any
// memory. May throw std::bad_alloc.
bool BuildWeightTable(uint32_t nIn, uint32_t nOut, double scale, int32_t weightScale,
                      unsigned workers, WeightTable& table);

// The table of the same pass over a subsampled line whose every sample
// stands for `block` consecutive samples of the full line (the last one
// perhaps for fewer): indexing the subsampled samples, with the weights of
// the taps that read the same one merged. The sums, and so the outputs, stay
// those of the full line with its samples repeated. False as above. May
// throw std::bad_alloc.
bool MergeBlocks(const WeightTable& full, uint32_t block, int32_t weightScale,
                 WeightTable& merged);

}  // namespace r1k::resample
