// The way of a PNG through the program: decoded into the resampler, and the
// result encoded as a PNG again.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/system/byte_sink.h"
#include "platform/system/file.h"

namespace r1k {

// Decodes the PNG whose bytes `file` holds (`input` is the open file, to
// read them again), resamples it to targetWidth x targetHeight (0: in
// proportion) and writes the result as a PNG into the sink that `open`
// makes. The sink is asked for only once decoding and resampling have
// succeeded. False on any failure.
bool ResizePng(std::vector<uint8_t>&& file, File& input, uint32_t targetWidth,
               uint32_t targetHeight, const SinkOpener& open);

}  // namespace r1k
