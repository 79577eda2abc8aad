// Progressive frames (ITU T.81 G.1.2): every scan adds to the coefficients
// of the whole image (DC first and refinement scans, AC first scans with
// end-of-band runs, AC refinement scans); the samples are reconstructed
// once, after the last scan.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "jpeg_decode_planes.h"
#include "jpeg_decode_scan.h"
#include "jpeg_idct.h"

namespace r1k::jpeg_dec {

struct CoefficientStore {
  // Per frame component: gridWide x gridHigh blocks of 64 coefficients in
  // natural order.
  std::array<std::vector<int16_t>, kMaxComponents> blocks;
  // Per block: bit k set when the coefficient at zig-zag position k is not
  // zero (positions 1..63), so that refinement past an end of band visits
  // only those.
  std::array<std::vector<uint64_t>, kMaxComponents> nonZero;
};

// Per component and coefficient: the point transform Al of the last scan
// that coded it, or -1 before its first scan.
struct Progression {
  Progression() {
    for (auto& component : lastAl) component.fill(-1);
  }
  std::array<std::array<int8_t, 64>, kMaxComponents> lastAl;
};

// Allocates the store (zero coefficients).
void PrepareCoefficientStore(const Frame& frame, CoefficientStore& store);

// Checks that the scan continues each coefficient's successive
// approximation where the previous scan left it (an AC scan only after the
// component's first DC scan), and records the scan.
bool AdvanceProgression(const ScanHeader& scan, Progression& progression);

bool DecodeProgressiveScan(const ScanInput& in, CoefficientStore& store, size_t& end);

// True when every component has had its first DC scan.
bool EveryComponentCoded(const Frame& frame, const Progression& progression);

// Transforms the gathered coefficients into the component samples. False
// when memory ran out.
bool ReconstructProgressive(const Frame& frame, const CoefficientStore& store,
                            const std::array<IdctTable, kMaxComponents>& idct,
                            SampleOutput& output, unsigned workers);

}  // namespace r1k::jpeg_dec
