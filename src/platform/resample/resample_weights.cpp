#include "resample_weights.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include "platform/system/memory.h"
#include "platform/system/parallel.h"

namespace r1k::resample {
namespace {

// sin(y) / y with y = pi * |x|; exactly 1 close to 0, where the quotient
// would lose its precision.
double Sinc(double x) {
  const double y = std::numbers::pi * std::fabs(x);
  if (y >= 0.0001220703) return std::sin(y) / y;
  return 1.0;
}

int64_t Clamp(int64_t index, int64_t last) {
  return index < 0 ? 0 : (index > last ? last : index);
}

// Stores the merged weights of one output, merged[0] being for source sample
// `lo`, without the zeros at both ends, at `slot` in the table. Returns false
// when a weight or the divisor is out of range.
bool Store(const int64_t* merged, size_t span, int64_t lo, int64_t sum, int32_t weightScale,
           size_t slot, OutputTaps& out, int32_t* weights) {
  size_t from = 0;
  size_t to = span;
  while (from < to && merged[from] == 0) ++from;
  while (to > from && merged[to - 1] == 0) --to;
  out.base = slot + from;
  out.first = static_cast<uint32_t>(lo + static_cast<int64_t>(from));
  out.count = static_cast<uint32_t>(to - from);
  int32_t* dst = weights + out.base;
  if (weightScale == kScale8) {
    // 8-bit sums are 32-bit two's complement: merging wraps alike.
    for (size_t k = from; k < to; ++k) {
      dst[k - from] = static_cast<int32_t>(static_cast<uint32_t>(merged[k]));
    }
    out.weightSum = static_cast<int32_t>(static_cast<uint32_t>(sum));
  } else {
    for (size_t k = from; k < to; ++k) {
      if (merged[k] < INT32_MIN || merged[k] > INT32_MAX) return false;
      dst[k - from] = static_cast<int32_t>(merged[k]);
    }
    out.weightSum = sum;
  }
  return out.weightSum > 0;
}

// Outputs [begin, end) of the table; `merged` is scratch of `stride` entries.
// Returns false when a weight or divisor is out of range.
bool BuildOutputs(uint32_t nIn, double scale, int32_t weightScale, uint64_t taps, size_t stride, size_t begin, size_t end,
                  std::vector<int64_t>& merged, WeightTable& table) {
  const double factor = std::min(1.0 / scale, 1.0);
  const int64_t half = static_cast<int64_t>(taps / 2);
  const int64_t last = int64_t{nIn} - 1;
  const double q = weightScale;
  for (size_t j = begin; j < end; ++j) {
    const double centre = (static_cast<double>(j) + 0.5) * scale - 0.5;
    const int64_t k0 = static_cast<int64_t>(std::trunc(centre)) - half + 1;
    const double t = centre - static_cast<double>(k0);
    const int64_t lo = Clamp(k0, last);
    const int64_t hi = Clamp(k0 + static_cast<int64_t>(taps) - 1, last);
    const size_t span = static_cast<size_t>(hi - lo + 1);
    std::fill(merged.begin(), merged.begin() + span, 0);
    int64_t sum = 0;
    for (uint64_t i = 0; i < taps; ++i) {
      const double x = (t - static_cast<double>(i)) * factor;
      const int64_t w = static_cast<int64_t>(std::trunc(Lanczos3(x) * q));
      if (w == 0) continue;
      merged[Clamp(k0 + static_cast<int64_t>(i), last) - lo] += w;
      sum += w;
    }
    if (!Store(merged.data(), span, lo, sum, weightScale, j * stride, table.outputs[j],
               table.weights.data())) {
      return false;
    }
  }
  return true;
}

}  // namespace

double Lanczos3(double x) {
  if (!(x > -3.0 && x < 3.0)) return 0.0;
  return Sinc(x) * Sinc(x * 0.3333333333333333);
}

uint64_t FilterLength(double scale) {
  const double c = std::ceil(scale);
  return 6 * (c < 1.0 ? 1 : static_cast<uint64_t>(c));
}

uint64_t TableStride(uint64_t nIn, double scale) {
  return std::min(FilterLength(scale), nIn);
}

uint64_t WeightTableBytes(uint64_t nIn, uint64_t nOut, double scale) {
  const uint64_t weights = SaturatingMul(SaturatingMul(nOut, TableStride(nIn, scale)), 4);
  const uint64_t outputs = SaturatingMul(nOut, sizeof(OutputTaps));
  return weights > UINT64_MAX - outputs ? UINT64_MAX : weights + outputs;
}

bool BuildWeightTable(uint32_t nIn, uint32_t nOut, double scale, int32_t weightScale,
                      unsigned workers, WeightTable& table) {
  const uint64_t taps = FilterLength(scale);
  const size_t stride = static_cast<size_t>(TableStride(nIn, scale));
  table.outputs.assign(nOut, OutputTaps{});
  table.weights.assign(size_t{nOut} * stride, 0);

  // Bands of some 2^12 kernel evaluations (a few tens of microseconds): a
  // table of a few thousand taps is built on this thread, longer ones by
  // all, as a table sits on the way of every pass.
  const size_t perBand = std::max<size_t>(1, static_cast<size_t>((uint64_t{1} << 12) / taps));
  const size_t bands = (size_t{nOut} + perBand - 1) / perBand;
  std::atomic<bool> ok{true};
  ParallelFor(bands, workers, [&](size_t band) {
    try {
      std::vector<int64_t> merged(stride);
      const size_t begin = band * perBand;
      const size_t end = std::min<size_t>(nOut, begin + perBand);
      if (!BuildOutputs(nIn, scale, weightScale, taps, stride, begin, end, merged, table)) {
        ok = false;
      }
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  });
  return ok;
}

bool MergeBlocks(const WeightTable& full, uint32_t block, int32_t weightScale,
                 WeightTable& merged) {
  // A run of count samples touches at most one block more than it fills.
  size_t stride = 0;
  for (const OutputTaps& taps : full.outputs) {
    stride = std::max<size_t>(stride, (size_t{taps.count} + block - 1) / block + 1);
  }
  merged.outputs.assign(full.outputs.size(), OutputTaps{});
  merged.weights.assign(full.outputs.size() * stride, 0);
  std::vector<int64_t> sums(stride);
  for (size_t j = 0; j < full.outputs.size(); ++j) {
    const OutputTaps& taps = full.outputs[j];
    const int64_t lo = taps.first / block;
    std::fill(sums.begin(), sums.end(), 0);
    for (uint32_t k = 0; k < taps.count; ++k) {
      sums[(taps.first + k) / block - lo] += full.weights[taps.base + k];
    }
    const size_t span = taps.count == 0 ? 0 : (taps.first + taps.count - 1) / block - lo + 1;
    if (!Store(sums.data(), span, lo, taps.weightSum, weightScale, j * stride, merged.outputs[j],
               merged.weights.data())) {
      return false;
    }
  }
  return true;
}

}  // namespace r1k::resample
