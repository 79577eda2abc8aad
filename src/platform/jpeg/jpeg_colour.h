// From component planes to the decoded image's layout: grey, planar YCbCr
// at the file's own chroma ratio, RGB (as premultiplied RGBA with opaque
// alpha) or CMYK, as the APP0 and APP14 segments and the component
// identifiers say.
#pragma once

#include <array>
#include <optional>

#include "jpeg_decode_planes.h"
#include "jpeg_decode_state.h"
#include "platform/image/image.h"
#include "platform/image/result.h"

namespace r1k::jpeg_dec {

// True when a three-component frame holds RGB rather than YCbCr samples.
bool ReadsAsRgb(const Frame& frame, const ColourMarkers& colour);

// The layout of a grey frame, or of a YCbCr frame whose planes have exactly
// the sizes of that layout's planes (AssembleImage hands them over as they
// are), without samples; nothing for any other frame.
std::optional<Image> PlanarShapeOf(const Frame& frame, const ColourMarkers& colour);

// Takes the planes over. Fails for four components without an Adobe
// APP14 segment.
Result<Image> AssembleImage(const Frame& frame, std::array<Plane, kMaxComponents>& planes,
                            const ColourMarkers& colour);

}  // namespace r1k::jpeg_dec
