// The decoder's way through the data: chunks (png_decode_chunks), the IDAT
// payloads joined into one zlib stream (png_inflate), then one inflate call
// and the scanlines unfiltered and converted to the layout
// (png_decode_image).
#include "png_decoder.h"

#include <new>
#include <utility>

#include "png_decode_chunks.h"
#include "png_decode_image.h"
#include "png_inflate.h"

namespace r1k {

Result<Image> DecodePng(std::span<const uint8_t> file) {
  try {
    Result<PngContainer> container = ReadPngContainer(file);
    if (!container) return Error{container.error()};
    const PngContainer& c = container.value();
    std::vector<uint8_t> joined;
    const std::span<const uint8_t> stream = JoinImageData(c.image_data, joined);
    return DecodeImageStream(c, stream, [&joined] { std::vector<uint8_t>().swap(joined); });
  } catch (const std::bad_alloc&) {
    return Error{"out of memory"};
  }
}

Result<Image> DecodePngFile(std::vector<uint8_t>&& file) {
  try {
    std::vector<uint8_t> bytes = std::move(file);
    Result<PngContainer> container = ReadPngContainer(bytes);
    if (!container) return Error{container.error()};
    const PngContainer& c = container.value();
    const std::span<const uint8_t> stream = JoinImageDataInPlace(c.image_data, bytes);
    return DecodeImageStream(c, stream, [&bytes] { std::vector<uint8_t>().swap(bytes); });
  } catch (const std::bad_alloc&) {
    return Error{"out of memory"};
  }
}

}  // namespace r1k
