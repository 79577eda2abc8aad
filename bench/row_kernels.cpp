// Micro benchmark of the first-pass 8-bit kernels: the vector kernel
// against the portable one on the weight tables real images make, one row
// at a time on one thread. Checks that both give the same bytes. Then the
// 16-bit RGBA kernels on rows of 257 times a byte (a paletted image): the
// 16-bit vector kernel, the narrow one over the bytes, and the portable one.
//
//   row_kernels [milliseconds per case]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/resample/resample_horizontal.h"
#include "platform/resample/resample_packed.h"
#include "platform/resample/resample_weights.h"
#include "platform/resample/resample_x86_avx2.h"
#include "platform/resample/resample_x86_avx2_narrow16.h"

namespace {

using namespace r1k::resample;

struct Case {
  const char* name;
  uint32_t nIn;       // samples of the full-resolution line
  uint32_t block;     // chroma subsampling: 1, or the merged block
  int channels;
};

const Case kCases[] = {
    {"4000 -> 1000 luma", 4000, 1, 1},
    {"2000 -> 1000 chroma (merged)", 4000, 2, 1},
    {"3264 -> 1000 luma", 3264, 1, 1},
    {"1632 -> 1000 chroma (merged)", 3264, 2, 1},
    {"2448 -> 1000 luma", 2448, 1, 1},
    {"640 -> 1000 luma", 640, 1, 1},
    {"320 -> 1000 chroma (merged)", 640, 2, 1},
    {"6528 -> 1000 luma", 6528, 1, 1},
    {"4608 -> 1000 RGBA", 4608, 1, 4},
    {"640 -> 1000 RGBA", 640, 1, 4},
};

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Nanoseconds per call of body: the fastest of batches of 16 calls run for
// about `budget` seconds (the least disturbed by the rest of the machine).
template <typename Body>
double NanosPerCall(double budget, const Body& body) {
  double best = 1e30;
  const double start = Seconds();
  for (double now = start; now - start < budget;) {
    for (int i = 0; i < 16; ++i) body();
    const double end = Seconds();
    best = std::min(best, end - now);
    now = end;
  }
  return best * 1e9 / 16;
}

}  // namespace

int main(int argc, char** argv) {
  const double budget = (argc > 1 ? std::atof(argv[1]) : 300.0) / 1000.0;
  if (!Avx2Available()) {
    std::puts("no AVX2 on this processor");
    return 0;
  }
  std::mt19937 rng(1);
  std::printf("%-30s %10s %10s %8s\n", "case", "vector ns", "portable", "ratio");
  bool same = true;
  for (const Case& c : kCases) {
    WeightTable full, table;
    if (!BuildWeightTable(c.nIn, 1000, c.nIn / 1000.0, kScale8, 1, full)) return 1;
    uint32_t nIn = c.nIn;
    if (c.block > 1) {
      if (!MergeBlocks(full, c.block, kScale8, table)) return 1;
      nIn = (c.nIn + c.block - 1) / c.block;
    } else {
      table = full;
    }
    const PackedWeights packed = PackForRows(table, c.channels);
    // A photograph-like row: a random walk.
    std::vector<uint8_t> row(size_t{nIn} * c.channels);
    int v = 128;
    for (uint8_t& s : row) {
      v = std::min(255, std::max(0, v + static_cast<int>(rng() % 21) - 10));
      s = static_cast<uint8_t>(v);
    }
    std::vector<uint8_t> vec(1000 * c.channels), portable(vec.size());
    const double tv = NanosPerCall(budget, [&] {
      FilterRow8Avx2(row.data(), nIn, c.channels, table, packed, vec.data());
    });
    const double tp = NanosPerCall(budget, [&] {
      if (c.channels == 1) {
        FilterRow<uint8_t, 1>(row.data(), table, portable.data());
      } else {
        FilterRow<uint8_t, 4>(row.data(), table, portable.data());
      }
    });
    const bool equal = vec == portable;
    same = same && equal;
    std::printf("%-30s %10.0f %10.0f %8.2f%s\n", c.name, tv, tp, tp / tv,
                equal ? "" : "  DIFFERENT BYTES");
  }

  std::printf("\n%-30s %10s %10s %10s %8s\n", "16-bit RGBA of bytes", "narrow ns", "16-bit",
              "portable", "ratio");
  for (uint32_t nIn : {3264u, 1100u, 2000u, 7900u, 640u}) {
    WeightTable table;
    if (!BuildWeightTable(nIn, 1000, nIn / 1000.0, kScale16, 1, table)) return 1;
    if (!NarrowRowsUsable(table) || !Wide16Usable(table)) return 1;
    const NarrowWeights narrow = PackForNarrowRows(table);
    std::vector<uint8_t> bytes(size_t{nIn} * 4);
    std::vector<uint16_t> wide(bytes.size());
    int v = 128;
    for (size_t i = 0; i < bytes.size(); ++i) {
      v = std::min(255, std::max(0, v + static_cast<int>(rng() % 21) - 10));
      bytes[i] = static_cast<uint8_t>(v);
      wide[i] = static_cast<uint16_t>(257 * v);
    }
    std::vector<uint16_t> a(4000), b(4000), p(4000);
    const std::vector<int32_t> unused;
    const double tn = NanosPerCall(budget, [&] {
      FilterRowNarrow16Avx2(bytes.data(), nIn, table, narrow, a.data());
    });
    const double tw = NanosPerCall(budget, [&] {
      FilterRow16Avx2(wide.data(), nIn, 4, table, unused, 0, b.data());
    });
    const double tp = NanosPerCall(budget, [&] { FilterRow<uint16_t, 4>(wide.data(), table, p.data()); });
    const bool equal = a == p && b == p;
    same = same && equal;
    const std::string name = std::to_string(nIn) + " -> 1000";
    std::printf("%-30s %10.0f %10.0f %10.0f %8.2f%s\n", name.c_str(), tn, tw, tp, tw / tn,
                equal ? "" : "  DIFFERENT BYTES");
  }
  return same ? 0 : 1;
}
