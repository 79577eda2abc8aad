// Weight tables repacked for the 8-bit vector kernels of the first pass:
// 16-bit weights laid out in the order the kernels multiply them, zero-padded
// to whole vectors, and the reciprocals of the divisors; and the 16-bit
// kernels' tables, with the bound that keeps their division exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "resample_weights.h"

namespace r1k::resample {

// Taps per vector step of the four-channel kernel: 4 pixels.
constexpr uint32_t TapsPerStep(int channels) { return channels == 1 ? 16 : 4; }

// Eight consecutive outputs of a one-channel table, made together: their
// eight sums end in the eight 32-bit lanes of one vector, in order.
struct RowGroup {
  enum Kind : uint8_t {
    // Lane i holds output i. Each step multiplies one pair of taps of all
    // eight: a 16-sample window per 128-bit half (outputs 0-3, 4-7), from
    // which `shuffle` picks each lane's pair. Possible while the four
    // outputs of a half start within 15 samples of each other.
    kLanes,
    // Outputs i and i + 4 share one vector, one in each half; each step
    // multiplies 8 taps of every output. For reductions too wide for kLanes.
    kPairs,
    // Some weight does not fit 16 bits: the portable kernel.
    kPortable,
  };
  Kind kind = kPortable;
  uint8_t outputs = 0;   // 8, fewer in the table's last group
  uint32_t steps = 0;    // kLanes: tap pairs; kPairs: 8-tap steps
  // The lowest sample any load reads, and one past the highest.
  uint32_t low = 0;
  uint64_t reach = 0;
  // kLanes: start[0] and start[1] are where the windows of the two halves
  // begin at step 0 (each step moves them by 2); the same when one window
  // serves all eight outputs. kPairs: the first sample
  // of each output (each step moves them by 8).
  uint32_t start[8] = {};
  size_t weights = 0;    // offset of the group's weights in PackedWeights::weights
  // kLanes: per lane, the bytes that make its two samples 16-bit.
  uint8_t shuffle[32] = {};
};

struct PackedWeights {
  // Four channels: int16 entries per output.
  size_t stride = 0;
  std::vector<int16_t> weights;
  // Per output: 1 when its weights fit 16 bits. Merged edge weights of very
  // large reductions may not; those outputs take the portable kernel.
  std::vector<uint8_t> fits;
  // One channel: the groups of eight outputs.
  std::vector<RowGroup> groups;
  // Per output (one channel: padded to whole groups with 1), 1 / weightSum
  // rounded to the nearest double. See ExactQuotient.
  std::vector<double> reciprocals;
};

// True when every weight of output j fits a signed 16-bit integer.
bool WeightsFit16(const WeightTable& table, size_t j);

// For one channel: the groups and their weights. For four channels: per
// output `stride` entries; per 4 taps, 16 entries w0 w1 w0 w1 w0 w1 w0 w1 w2
// w3 w2 w3 w2 w3 w2 w3 (the pair of weights for each of R, G, B, A). An
// output whose weights do not fit 16 bits is left zero. May throw
// std::bad_alloc.
PackedWeights PackForRows(const WeightTable& table, int channels);

// The vector kernels' division: for any int32 sum n and divisor d >= 1 with
// r = 1 / d rounded to the nearest double, trunc((n + 0.5) * r), clamped to
// 0..255, is the portable kernel's clamped n / d. Scalar twin of the kernels'
// arithmetic, for tests.
uint8_t ExactQuotient(int32_t sum, double reciprocal);

// The 16-bit kernels divide through doubles, exact while every sum stays
// below 2^51 in magnitude: true when Wide16Usable(table).
bool Wide16Usable(const WeightTable& table);

// For one channel: each output's weights zero-padded to a multiple of 4,
// `stride` entries per output. May throw std::bad_alloc.
std::vector<int32_t> PackForWideRows(const WeightTable& table, size_t* stride);

}  // namespace r1k::resample
