// Output dimensions, the kernel and the weight tables, checked against
// numbers worked out by hand from the kernel's formula.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "platform/resample/resample.h"
#include "platform/resample/resample_weights.h"

namespace r1k {
namespace {

struct DimensionCase {
  uint32_t width, height;
  uint64_t expected;
};

TEST(ProportionalHeight, FollowsTheScaleWithSevenTenthsAdded) {
  const DimensionCase cases[] = {
      {800, 600, 750},    {600, 401, 669},  {500, 333, 666},
      {999, 1, 1},        {2000, 999, 500}, {10000, 2, 0},  // 0.2 + 0.7
      {3000, 1, 1},                                         // 0.333 + 0.7
      {4000, 1, 0},                                         // 0.25 + 0.7
      {1000, 12345, 12345}, {1, 60000, 60000000},
  };
  for (const DimensionCase& c : cases) {
    EXPECT_EQ(ProportionalHeight(c.width, c.height, 1000), c.expected)
        << c.width << "x" << c.height;
  }
}

TEST(Lanczos3, IsOneAtZeroAndZeroAtAndBeyondThree) {
  EXPECT_EQ(resample::Lanczos3(0.0), 1.0);
  EXPECT_EQ(resample::Lanczos3(1e-5), 1.0);  // below the sinc threshold
  EXPECT_EQ(resample::Lanczos3(3.0), 0.0);
  EXPECT_EQ(resample::Lanczos3(-3.0), 0.0);
  EXPECT_EQ(resample::Lanczos3(7.5), 0.0);
  EXPECT_GT(resample::Lanczos3(2.999), 0.0);
  EXPECT_LT(resample::Lanczos3(1.5), 0.0);
  EXPECT_EQ(resample::Lanczos3(1.3), resample::Lanczos3(-1.3));
}

TEST(FilterLength, IsSixTimesTheCeilingOfTheScale) {
  EXPECT_EQ(resample::FilterLength(0.001), 6u);
  EXPECT_EQ(resample::FilterLength(0.8), 6u);
  EXPECT_EQ(resample::FilterLength(1.0), 6u);
  EXPECT_EQ(resample::FilterLength(1.001), 12u);
  EXPECT_EQ(resample::FilterLength(2.5), 18u);
}

struct TapsCase {
  const char* name;
  uint32_t nIn, nOut;
  int32_t scale;
  uint32_t output;
  uint32_t first;
  std::vector<int32_t> weights;
  int64_t weightSum;
};

// 800 -> 1000 (s = 0.8): output 0 is centred at -0.1, its taps read -2..3 at
// distances 1.9, 0.9, -0.1, -1.1, -2.1, -3.1, and the three below 0 merge
// into sample 0. Output 500 is centred at 399.9 and reads 397..402.
// 2500 -> 1000 (s = 2.5): 18 taps at distances (8.75 - i) * 0.4 from 242.
TEST(WeightTable, HoldsTheHandComputedWeights) {
  const TapsCase cases[] = {
      {"enlarge edge 8-bit", 800, 1000, resample::kScale8, 0, 0, {269, -18, 4}, 255},
      {"enlarge edge 16-bit", 800, 1000, resample::kScale16, 0, 0,
       {-1557 + 6148 + 64345, -4647, 1129}, 65418},
      {"enlarge 8-bit", 800, 1000, resample::kScale8, 500, 398, {-6, 24, 251, -18, 4}, 255},
      {"enlarge 16-bit", 800, 1000, resample::kScale16, 500, 397,
       {76, -1557, 6148, 64345, -4647, 1129}, 65494},
      {"reduce 8-bit", 2500, 1000, resample::kScale8, 100, 244,
       {2, 7, -6, -34, -18, 85, 216, 251, 155, 24, -36, -21, 4, 6}, 635},
      {"reduce 16-bit", 2500, 1000, resample::kScale16, 100, 244,
       {683, 2038, -1557, -8853, -4647, 22007, 55334, 64345, 39841, 6148, -9327,
        -5454, 1129, 1593, 76},
       163356},
  };
  for (const TapsCase& c : cases) {
    SCOPED_TRACE(c.name);
    resample::WeightTable table;
    const double s = static_cast<double>(c.nIn) / 1000.0;
    ASSERT_TRUE(resample::BuildWeightTable(c.nIn, c.nOut, s, c.scale, 3, table));
    ASSERT_EQ(table.outputs.size(), c.nOut);
    const resample::OutputTaps& taps = table.outputs[c.output];
    EXPECT_EQ(taps.first, c.first);
    EXPECT_EQ(taps.weightSum, c.weightSum);
    const std::vector<int32_t> got(table.weights.begin() + taps.base,
                                   table.weights.begin() + taps.base + taps.count);
    EXPECT_EQ(got, c.weights);
  }
}

// 800 -> 1000 over a line subsampled by 2: the taps of output 0 (samples
// 0, 1, 2 weighing 269, -18, 4) fall into blocks 0, 0, 1; those of output 500
// (samples 398..402 weighing -6, 24, 251, -18, 4) into blocks 199, 199, 200,
// 200, 201.
TEST(WeightTable, MergesTheWeightsOfEachBlock) {
  resample::WeightTable full, halves;
  ASSERT_TRUE(resample::BuildWeightTable(800, 1000, 0.8, resample::kScale8, 1, full));
  ASSERT_TRUE(resample::MergeBlocks(full, 2, resample::kScale8, halves));
  struct Expected {
    size_t output;
    uint32_t first;
    std::vector<int32_t> weights;
  };
  for (const Expected& e : {Expected{0, 0, {251, 4}}, Expected{500, 199, {18, 233, 4}}}) {
    const resample::OutputTaps& taps = halves.outputs[e.output];
    EXPECT_EQ(taps.first, e.first);
    EXPECT_EQ(taps.weightSum, 255);
    EXPECT_EQ(std::vector<int32_t>(halves.weights.begin() + taps.base,
                                   halves.weights.begin() + taps.base + taps.count),
              e.weights);
  }
}

// A source of one sample: every tap reads it, so all weights merge into one.
TEST(WeightTable, MergesEveryTapOfAOneSampleSource) {
  resample::WeightTable table;
  ASSERT_TRUE(resample::BuildWeightTable(1, 5, 0.2, resample::kScale8, 1, table));
  for (const resample::OutputTaps& taps : table.outputs) {
    EXPECT_EQ(taps.first, 0u);
    ASSERT_EQ(taps.count, 1u);
    EXPECT_EQ(table.weights[taps.base], taps.weightSum);
  }
}

}  // namespace
}  // namespace r1k
