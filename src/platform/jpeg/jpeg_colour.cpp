/*
 * Turns decoded component planes into an image. Grey and YCbCr planes are moved out as they are,
 * while RGB and CMYK are interleaved by one shared pixel loop that repeats subsampled samples.
 * AssembleImage picks the route from the component count and the colour markers. PlanarShapeOf
 * makes the same choice without samples, so the two must change together.
 */
#include "jpeg_colour.h"

#include <cstdint>
#include <optional>

namespace r1k::jpeg_dec {
namespace {

uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// log2 of how many pixels one sample of the component spans.
struct Span {
  int x;
  int y;
};
// The ratio to the largest sampling factor becomes a shift: hMax 2 with h 1 gives 1, so pixels 6
// and 7 both read sample 3.
Span SpanOf(const Frame& frame, int c) {
  auto log2 = [](int ratio) { return ratio == 4 ? 2 : ratio == 2 ? 1 : 0; };
  return {log2(frame.hMax / frame.comps[c].h), log2(frame.vMax / frame.comps[c].v)};
}

// Calls put(pixel index, s0, s1, s2[, s3]) for every pixel with the samples
// of the components covering it.
template <int N, class Put>
void ForEachPixel(const Frame& frame, const std::array<Plane, kMaxComponents>& planes, Put put) {
  std::array<Span, N> spans;
  for (int c = 0; c < N; ++c) spans[c] = SpanOf(frame, c);
  for (uint32_t y = 0; y < frame.height; ++y) {
    std::array<const uint8_t*, N> rows;
    for (int c = 0; c < N; ++c)
      rows[c] = planes[c].pix.data() + size_t{y >> spans[c].y} * planes[c].width;
    const size_t base = size_t{y} * frame.width;
    for (uint32_t x = 0; x < frame.width; ++x) {
      std::array<uint8_t, N> s;
      for (int c = 0; c < N; ++c) s[c] = rows[c][x >> spans[c].x];
      put(base + x, s);
    }
  }
}

// Judges by the first chroma component alone; PlanarShapeOf compares the sizes of both. Luma 2x2
// with chroma 1x1 gives rx 2 and ry 2, hence k420.
ChromaRatio RatioOf(const Frame& frame) {
  const int rx = frame.comps[0].h / frame.comps[1].h;
  const int ry = frame.comps[0].v / frame.comps[1].v;
  if (ry == 2) return rx == 1 ? ChromaRatio::k440 : rx == 2 ? ChromaRatio::k420 : ChromaRatio::k410;
  return rx == 1 ? ChromaRatio::k444 : rx == 2 ? ChromaRatio::k422 : ChromaRatio::k411;
}

Image AssembleRgb(const Frame& frame, const std::array<Plane, kMaxComponents>& planes) {
  Rgba8Premul out{frame.width, frame.height, {}};
  out.pix.resize(size_t{frame.width} * frame.height * 4);
  uint8_t* pix = out.pix.data();
  ForEachPixel<3>(frame, planes, [pix](size_t i, const std::array<uint8_t, 3>& s) {
    uint8_t* p = pix + 4 * i;
    p[0] = s[0];
    p[1] = s[1];
    p[2] = s[2];
    p[3] = 255;
  });
  return out;
}

// Adobe stores CMYK inverted (255 is no ink); YCCK holds the inverted C, M
// and Y as YCbCr, so the converted red, green and blue are cyan, magenta and
// yellow directly.
Image AssembleCmyk(const Frame& frame, const std::array<Plane, kMaxComponents>& planes, bool ycck) {
  Cmyk8 out{frame.width, frame.height, {}};
  out.pix.resize(size_t{frame.width} * frame.height * 4);
  uint8_t* pix = out.pix.data();
  if (!ycck) {
    ForEachPixel<4>(frame, planes, [pix](size_t i, const std::array<uint8_t, 4>& s) {
      uint8_t* p = pix + 4 * i;
      for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>(255 - s[c]);
    });
    return out;
  }
  ForEachPixel<4>(frame, planes, [pix](size_t i, const std::array<uint8_t, 4>& s) {
    // Fixed point with 16 fraction bits. 65793 is 65536 + 257, so neutral chroma gives back s[0]
    // exactly: 255 becomes 16777215, which shifts down to 255.
    const int32_t y = 65793 * s[0];
    const int32_t u = s[1] - 128;
    const int32_t v = s[2] - 128;
    uint8_t* p = pix + 4 * i;
    // Strong chroma leaves the byte range, hence the clamp: s[0] 255 with v 127 comes to 434 and
    // is stored as 255.
    p[0] = Clamp255((y + 91881 * v) >> 16);
    p[1] = Clamp255((y - 22554 * u - 46802 * v) >> 16);
    p[2] = Clamp255((y + 116130 * u) >> 16);
    // K takes no part in the conversion and is still inverted, so it is flipped as in the plain
    // CMYK case.
    p[3] = static_cast<uint8_t>(255 - s[3]);
  });
  return out;
}

}  // namespace

// The order of the tests matters: a JFIF marker rules out RGB even when the Adobe transform is 0
// or the identifiers spell RGB. Three components are read, so callers check the count first.
bool ReadsAsRgb(const Frame& frame, const ColourMarkers& colour) {
  if (colour.jfif) return false;
  if (colour.adobe && colour.adobeTransform == 0) return true;
  return frame.comps[0].id == 'R' && frame.comps[1].id == 'G' && frame.comps[2].id == 'B';
}

std::optional<Image> PlanarShapeOf(const Frame& frame, const ColourMarkers& colour) {
  if (frame.count == 1) return Image{Gray8{frame.width, frame.height, {}}};
  // RGB has to be interleaved, so its planes cannot be passed on unchanged.
  if (frame.count != 3 || ReadsAsRgb(frame, colour)) return std::nullopt;
  const ChromaRatio ratio = RatioOf(frame);
  const Component& y = frame.comps[0];
  if (y.width != frame.width || y.height != frame.height) return std::nullopt;
  for (int c = 1; c < 3; ++c) {
    const Component& chroma = frame.comps[c];
    if (chroma.width != ChromaWidth(frame.width, ratio) ||
        chroma.height != ChromaHeight(frame.height, ratio)) {
      return std::nullopt;
    }
  }
  return Image{YCbCr{frame.width, frame.height, ratio, {}, {}, {}}};
}

Result<Image> AssembleImage(const Frame& frame, std::array<Plane, kMaxComponents>& planes,
                            const ColourMarkers& colour) {
  // Grey and YCbCr take the samples out of the planes; the RGB and CMYK routes only read them.
  if (frame.count == 1) return Image{Gray8{frame.width, frame.height, std::move(planes[0].pix)}};
  if (frame.count == 3) {
    if (ReadsAsRgb(frame, colour)) return AssembleRgb(frame, planes);
    YCbCr out{frame.width, frame.height, RatioOf(frame), std::move(planes[0].pix),
              std::move(planes[1].pix), std::move(planes[2].pix)};
    return Image{std::move(out)};
  }
  // The transform value tells YCCK from CMYK, so without the segment the choice cannot be made.
  if (!colour.adobe) return Error{"JPEG: four components without an Adobe segment"};
  return AssembleCmyk(frame, planes, colour.adobeTransform != 0);
}

}  // namespace r1k::jpeg_dec
