// The decoder's way through the data: chunks (png_decode_chunks), one
// inflate call over the joined IDAT payloads (png_inflate), then scanlines
// unfiltered and converted to the layout (png_decode_image).
#include "png_decoder.h"

#include <new>

#include "png_decode_chunks.h"
#include "png_decode_image.h"
#include "png_inflate.h"

namespace r1k {

Result<Image> DecodePng(std::span<const uint8_t> file) {
  try {
    Result<PngContainer> container = ReadPngContainer(file);
    if (!container) return Error{container.error()};
    const PngContainer& c = container.value();
    Result<InflatedData> data = InflateImageData(c.image_data, ImageDataBytes(c.header));
    if (!data) return Error{data.error()};
    return DecodeImageData(c, data.value());
  } catch (const std::bad_alloc&) {
    return Error{"out of memory"};
  }
}

}  // namespace r1k
