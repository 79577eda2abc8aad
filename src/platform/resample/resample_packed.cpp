#include "resample_packed.h"

#include <algorithm>
#include <cmath>

namespace r1k::resample {
namespace {

constexpr uint32_t kGroup = 8;

// A half's outputs start at most this far from its window's start, so that
// the pair of samples each lane takes lies in the window's 16 bytes.
constexpr uint32_t kLaneReach = 14;

// The outputs of group g: [begin, end).
struct Span {
  size_t begin;
  size_t end;
  const OutputTaps& taps(const WeightTable& table, size_t i) const {
    return table.outputs[std::min(begin + i, end - 1)];
  }
  bool real(size_t i) const { return begin + i < end; }
};

uint32_t StepsFor(const WeightTable& table, Span span, uint32_t tapsPerStep) {
  uint32_t steps = 1;
  for (size_t j = span.begin; j < span.end; ++j) {
    steps = std::max(steps, (table.outputs[j].count + tapsPerStep - 1) / tapsPerStep);
  }
  return steps;
}

// Weight k of output i of the span (zero past its taps and for padding).
int16_t Weight(const WeightTable& table, Span span, size_t i, uint32_t k) {
  if (!span.real(i)) return 0;
  const OutputTaps& taps = table.outputs[span.begin + i];
  return k < taps.count ? static_cast<int16_t>(table.weights[taps.base + k]) : 0;
}

// Lays the group out for kLanes if its outputs allow it.
bool PackLanes(const WeightTable& table, Span span, RowGroup& group,
               std::vector<int16_t>& weights) {
  uint32_t offset[kGroup];
  // One window for both halves when all eight outputs start close enough.
  uint32_t lowest = UINT32_MAX, highest = 0;
  for (size_t i = 0; i < kGroup && span.real(i); ++i) {
    lowest = std::min(lowest, table.outputs[span.begin + i].first);
    highest = std::max(highest, table.outputs[span.begin + i].first);
  }
  const bool shared = highest - lowest <= kLaneReach;
  for (size_t half = 0; half < 2; ++half) {
    // A half without real outputs reads the first half's window.
    const size_t from = span.real(4 * half) ? 4 * half : 0;
    uint32_t base = shared ? lowest : UINT32_MAX;
    for (size_t i = from; i < from + 4 && !shared; ++i) {
      if (span.real(i)) base = std::min(base, table.outputs[span.begin + i].first);
    }
    for (size_t i = 4 * half; i < 4 * half + 4; ++i) {
      offset[i] = span.real(i) ? table.outputs[span.begin + i].first - base : 0;
      if (offset[i] > kLaneReach) return false;
    }
    group.start[half] = base;
  }
  group.kind = RowGroup::kLanes;
  group.steps = StepsFor(table, span, 2);
  group.low = std::min(group.start[0], group.start[1]);
  // The last step's windows begin 2 (steps - 1) on and are 16 bytes long.
  const uint64_t later = std::max(group.start[0], group.start[1]);
  group.reach = later + 2 * uint64_t{group.steps - 1} + 16;
  for (size_t i = 0; i < kGroup; ++i) {
    const uint8_t at = static_cast<uint8_t>(offset[i]);
    const uint8_t lane[4] = {at, 0x80, static_cast<uint8_t>(at + 1), 0x80};
    std::copy(lane, lane + 4, group.shuffle + 4 * i);
  }
  group.weights = weights.size();
  for (uint32_t p = 0; p < group.steps; ++p) {
    for (size_t i = 0; i < kGroup; ++i) {
      weights.push_back(Weight(table, span, i, 2 * p));
      weights.push_back(Weight(table, span, i, 2 * p + 1));
    }
  }
  return true;
}

void PackPairs(const WeightTable& table, Span span, RowGroup& group,
               std::vector<int16_t>& weights) {
  group.kind = RowGroup::kPairs;
  group.steps = StepsFor(table, span, 8);
  group.low = UINT32_MAX;
  group.reach = 0;
  for (size_t i = 0; i < kGroup; ++i) {
    group.start[i] = span.taps(table, i).first;  // padding reads the last output's samples
    group.low = std::min(group.low, group.start[i]);
    group.reach = std::max(group.reach, group.start[i] + 8 * uint64_t{group.steps});
  }
  group.weights = weights.size();
  for (uint32_t s = 0; s < group.steps; ++s) {
    for (size_t pair = 0; pair < 4; ++pair) {
      for (size_t i : {pair, pair + 4}) {
        for (uint32_t k = 8 * s; k < 8 * s + 8; ++k) weights.push_back(Weight(table, span, i, k));
      }
    }
  }
}

void PackOneChannel(const WeightTable& table, PackedWeights& packed) {
  const size_t n = table.outputs.size();
  const size_t groups = (n + kGroup - 1) / kGroup;
  packed.groups.assign(groups, RowGroup{});
  packed.reciprocals.assign(groups * kGroup, 1.0);
  for (size_t j = 0; j < n; ++j) {
    packed.reciprocals[j] = 1.0 / static_cast<double>(table.outputs[j].weightSum);
  }
  for (size_t g = 0; g < groups; ++g) {
    const Span span{g * kGroup, std::min(n, g * kGroup + kGroup)};
    RowGroup& group = packed.groups[g];
    group.outputs = static_cast<uint8_t>(span.end - span.begin);
    bool fits = true;
    for (size_t j = span.begin; j < span.end; ++j) fits = fits && packed.fits[j];
    if (!fits) continue;  // kPortable
    if (!PackLanes(table, span, group, packed.weights)) {
      PackPairs(table, span, group, packed.weights);
    }
  }
}

void PackFourChannels(const WeightTable& table, PackedWeights& packed) {
  const uint32_t step = TapsPerStep(4);
  uint32_t longest = 0;
  for (const OutputTaps& taps : table.outputs) longest = std::max(longest, taps.count);
  const size_t steps = (size_t{longest} + step - 1) / step;
  packed.stride = steps * 16;
  packed.weights.assign(table.outputs.size() * packed.stride, 0);
  packed.reciprocals.resize(table.outputs.size());
  for (size_t j = 0; j < table.outputs.size(); ++j) {
    const OutputTaps& taps = table.outputs[j];
    packed.reciprocals[j] = 1.0 / static_cast<double>(taps.weightSum);
    if (!packed.fits[j]) continue;
    const int32_t* w = table.weights.data() + taps.base;
    int16_t* dst = packed.weights.data() + j * packed.stride;
    for (uint32_t k = 0; k < taps.count; ++k) {
      // Tap k sits in step k / 4, half (k / 2) % 2, pair slot k % 2.
      int16_t* half = dst + (k / 4) * 16 + ((k / 2) % 2) * 8 + (k % 2);
      for (int c = 0; c < 4; ++c) half[2 * c] = static_cast<int16_t>(w[k]);
    }
  }
}

}  // namespace

bool WeightsFit16(const WeightTable& table, size_t j) {
  const OutputTaps& taps = table.outputs[j];
  for (uint32_t k = 0; k < taps.count; ++k) {
    const int32_t w = table.weights[taps.base + k];
    if (w < INT16_MIN || w > INT16_MAX) return false;
  }
  return true;
}

PackedWeights PackForRows(const WeightTable& table, int channels) {
  PackedWeights packed;
  packed.fits.resize(table.outputs.size());
  for (size_t j = 0; j < table.outputs.size(); ++j) packed.fits[j] = WeightsFit16(table, j);
  if (channels == 1) {
    PackOneChannel(table, packed);
  } else {
    PackFourChannels(table, packed);
  }
  return packed;
}

// Why the reciprocal gives the exact quotient. Write n = m d + q with
// 0 <= q < d (m = floor(n / d), perhaps negative). n + 0.5 is an exact
// double (|n| < 2^31), and (n + 0.5) / d = m + (q + 0.5) / d lies in
// [m + 1 / 2d, m + 1 - 1 / 2d]. r and the product are each rounded once, by
// a relative error of at most 2^-53, so the computed value differs from
// (n + 0.5) / d by at most (2^-52 + 2^-106) (2^31 + 0.5) / d < 2^-20 / d, far
// less than 1 / 2d: it lies strictly between m and m + 1. Truncated toward zero
// it is m when m >= 0, which for n >= 0 is the C++ quotient n / d; when
// m < 0 (n < 0) it is at most 0, as the C++ quotient is, and both clamp to
// 0. The largest magnitude, for d = 1 (r = 1, product exact), is
// 2^31 - 0.5, so the conversion to int32 never overflows.
uint8_t ExactQuotient(int32_t sum, double reciprocal) {
  const double q = (static_cast<double>(sum) + 0.5) * reciprocal;
  if (q < 1.0) return 0;
  return q >= 255.0 ? 255 : static_cast<uint8_t>(q);
}

// Sums below 2^51 in magnitude convert to doubles exactly by the magic
// number below, and their quotients by a positive divisor truncate to the
// integer quotient exactly (as in the 8-bit kernels: the rounding error,
// below |n| * 2^-53, is smaller than the distance 1 / d of the quotient from
// any integer it does not reach).
constexpr double kMaxSum = 2251799813685248.0;  // 2^51

bool Wide16Usable(const WeightTable& table) {
  for (const OutputTaps& taps : table.outputs) {
    double total = 0;
    for (uint32_t k = 0; k < taps.count; ++k) {
      total += std::abs(static_cast<double>(table.weights[taps.base + k]));
    }
    if (!(total * 65535.0 < kMaxSum / 2)) return false;  // a margin for the rounding
  }
  return true;
}

std::vector<int32_t> PackForWideRows(const WeightTable& table, size_t* stride) {
  uint32_t longest = 0;
  for (const OutputTaps& taps : table.outputs) longest = std::max(longest, taps.count);
  *stride = (size_t{longest} + 3) / 4 * 4;
  std::vector<int32_t> packed(table.outputs.size() * *stride, 0);
  for (size_t j = 0; j < table.outputs.size(); ++j) {
    const OutputTaps& taps = table.outputs[j];
    std::copy_n(table.weights.data() + taps.base, taps.count, packed.data() + j * *stride);
  }
  return packed;
}

}  // namespace r1k::resample
