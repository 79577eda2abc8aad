// Scans of sequential frames (ITU T.81 F.2): each block's DC difference and
// AC run/size codes, decoded a batch of MCU rows at a time; each batch is
// transformed into the component planes while the next one is decoded, so
// no coefficient buffer for the whole image is needed.
#pragma once

#include <array>
#include <cstddef>

#include "jpeg_decode_planes.h"
#include "jpeg_decode_scan.h"
#include "jpeg_idct.h"

namespace r1k::jpeg_dec {

// Decodes the scan and writes its components' samples to `output`. `idct`
// and the planes are indexed by frame component. On success `end` is the offset
// after the scan's entropy-coded data.
bool DecodeSequentialScan(const ScanInput& in, const std::array<IdctTable, kMaxComponents>& idct,
                          SampleOutput& output, size_t& end);

}  // namespace r1k::jpeg_dec
