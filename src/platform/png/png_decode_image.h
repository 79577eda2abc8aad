// From inflated image data to the image layout: the scanlines of the whole
// image (or of each Adam7 pass) unfiltered in place one by one, each
// converted to the layout as soon as it is unfiltered.
#pragma once

#include "platform/image/image.h"
#include "platform/image/result.h"
#include "png_decode_chunks.h"
#include "png_inflate.h"

namespace r1k {

// data holds exactly ImageDataBytes(container.header) bytes; they are
// unfiltered in place.
Result<Image> DecodeImageData(const PngContainer& container, InflatedData& data);

}  // namespace r1k
