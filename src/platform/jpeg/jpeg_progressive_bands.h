// Progressive frames decoded with all their scans at once (ITU T.81 G.1.2).
// Each scan has a cursor of its own (its bits, end-of-band run, DC
// predictors and restart count), and every cursor goes over the same band
// of MCU rows in scan order; once the last one has passed a band, the
// band's coefficients are final: it is transformed, its samples are handed
// on, and its memory serves a later band. A thread takes a band through
// every cursor and the transform; only a band per thread is held, never the
// coefficients of the whole image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "jpeg_decode_planes.h"
#include "jpeg_decode_state.h"
#include "jpeg_huffman_decode.h"
#include "jpeg_idct.h"

namespace r1k::jpeg_dec {

// A scan as found when the markers were read: its header, where its
// entropy-coded data begin and what was in force for it then.
struct RecordedScan {
  ScanHeader header;
  size_t start = 0;
  size_t bytes = 0;  // up to the next marker segment
  uint32_t restartInterval = 0;
  std::array<const HuffmanTable*, kMaxComponents> dc{};  // per scan component
  std::array<const HuffmanTable*, kMaxComponents> ac{};
};

// Decodes the scans, whose headers, tables and progression have been
// checked, and writes the components' samples to `output`. False when the
// entropy-coded data of a scan is malformed (the samples given so far are
// then of no use); may throw std::bad_alloc. workers: 1 keeps everything on
// the calling thread.
bool DecodeProgressiveBands(std::span<const uint8_t> file, const Frame& frame,
                            std::span<const RecordedScan> scans,
                            const std::array<IdctTable, kMaxComponents>& idct, SampleOutput& output,
                            unsigned workers);

// Whether AC refinement scans find the coefficient a code places with the
// processor's bit deposit (BMI2 PDEP): by default where it is fast. Decoders
// started afterwards follow the choice; a request where the processor has
// no fast PDEP is ignored. Either way gives the same coefficients; tests
// turn it off to reach the portable way.
void UseBitDeposit(bool use);

}  // namespace r1k::jpeg_dec
