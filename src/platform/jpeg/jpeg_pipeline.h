// The way of a JPEG through the program: decoded into the resampler, and the
// result encoded as a JPEG again.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/system/byte_sink.h"
#include "platform/system/file.h"

namespace r1k {

// Decodes the JPEG whose bytes `file` holds, resamples it to targetWidth x
// targetHeight (0: in proportion) and writes the result as a JPEG into the
// sink that `open` makes. The sink is asked for only once decoding and
// everything of the resample before the encoder's own lines have succeeded.
// False on any failure. (`input` is unused: the bytes are enough.)
bool ResizeJpeg(std::vector<uint8_t>&& file, File& input, uint32_t targetWidth,
                uint32_t targetHeight, const SinkOpener& open);

}  // namespace r1k
