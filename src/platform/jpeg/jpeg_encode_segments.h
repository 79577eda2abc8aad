// The marker segments of the written file: everything but the entropy-coded
// data.
#pragma once

#include <cstdint>

#include "jpeg_bit_writer.h"

namespace r1k::jpeg_enc {

// SOI, DQT (both tables), SOF0, DHT and SOS for a baseline frame of one
// (grey) or three (Y, Cb, Cr at 4:2:0) components. width and height < 65536.
void WriteHeaders(BufferedOutput& out, uint32_t width, uint32_t height, bool grey);

// EOI.
void WriteEndOfImage(BufferedOutput& out);

}  // namespace r1k::jpeg_enc
