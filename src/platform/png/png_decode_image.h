// From the zlib stream of the image data to the image layout. Without
// interlace the stream is inflated into the tail of the image's own buffer
// and each scanline, unfiltered, is converted to the layout at the front of
// that buffer; with Adam7 the inflated data keep a buffer of their own and
// each pass's rows are scattered into the image.
#pragma once

#include <functional>
#include <span>

#include "platform/image/image.h"
#include "platform/image/result.h"
#include "png_decode_chunks.h"
#include "png_image_data.h"

namespace r1k {

// stream: the joined IDAT payloads. release() is called once the stream has
// been inflated and is not read any more, so that its bytes may be freed.
Result<Image> DecodeImageStream(const PngContainer& container, std::span<const uint8_t> stream,
                                const std::function<void()>& release);

// The image's layout with its dimensions and, for an indexed image, its
// palette; no samples.
Image ShapeOf(const PngContainer& container);

// Unfilters every scanline of a non-interlaced image in place in `data` (the
// inflated data), top to bottom, and calls row_done(y, row) as soon as
// scanline y is final, row pointing at its unfiltered bytes (after the
// filter-type byte), on the calling thread, in order. row_done may let other
// threads read the scanlines done so far, but must not write them or those
// after them. False on a filter type above 4: the scanlines from there on
// are never done.
bool UnfilterImageRows(const PngContainer& container, uint8_t* data,
                       const std::function<void(uint32_t y, const uint8_t* row)>& row_done);

// Unfilters every scanline of a non-interlaced indexed image in place in
// `data` (the inflated data), top to bottom, and calls ready(rows) each time
// rows [0, rows) are done. At depth 8 the unfiltered scanlines are the
// indices; below it each is unpacked into `indices` (width x height bytes).
// False on a filter type above 4: the rows from there on are never ready.
bool UnfilterIndexRows(const PngContainer& container, uint8_t* data, uint8_t* indices,
                       const std::function<void(uint32_t rows)>& ready);

}  // namespace r1k
