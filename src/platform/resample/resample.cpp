/*
 * Decides from a source's dimensions and a target size whether there is anything to resample, then
 * hands the work to the code for the source's pixel layout. The whole-image call, the streamed
 * call and the query about keeping the source all go through PlanResample, so they agree on when
 * the source itself is the result. The whole-image call also checks the sample buffers before the
 * passes run; the streamed call has only a shape, and picks its route by layout and by whether a
 * reader is given. Running out of memory is reported as kTooLarge, not thrown.
 */
#include "resample.h"

#include <new>
#include <type_traits>
#include <variant>

#include "resample_fed.h"
#include "resample_indexed.h"
#include "resample_layout.h"
#include "resample_ready.h"

namespace r1k {
namespace {

// True when the image holds the samples its dimensions promise: the passes
// read exactly those. (A palette index past its palette reads transparent
// black, see the paletted layout.)
bool HoldsItsSamples(const Image& image) {
  return std::visit(
      [](const auto& im) {
        using Layout = std::decay_t<decltype(im)>;
        // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0 and an empty
        // buffer would pass.
        const uint64_t pixels = uint64_t{im.width} * im.height;
        if constexpr (std::is_same_v<Layout, YCbCr>) {
          const uint64_t chroma =
              uint64_t{ChromaWidth(im.width, im.ratio)} * ChromaHeight(im.height, im.ratio);
          return im.y.size() >= pixels && im.cb.size() >= chroma && im.cr.size() >= chroma;
        } else if constexpr (std::is_same_v<Layout, Paletted>) {
          return im.index.size() >= pixels;
        } else if constexpr (std::is_same_v<Layout, Gray8> || std::is_same_v<Layout, Gray16>) {
          return im.pix.size() >= pixels;
        } else {
          // Four samples per pixel, CMYK included. Dividing the size avoids pixels * 4, which
          // could wrap: 2^62 pixels would give 0.
          return im.pix.size() / 4 >= pixels;
        }
      },
      image);
}

}  // namespace

uint64_t ProportionalHeight(uint32_t width, uint32_t height, uint32_t targetWidth) {
  // No width: nothing is resampled, and the quotients below would be
  // infinite or undefined.
  if (width == 0 || targetWidth == 0) return 0;
  const double scale = static_cast<double>(width) / static_cast<double>(targetWidth);
  // The 0.7 rounds fractions from about 0.3 upwards: 100 x 33 to width 50 gives 16.5 + 0.7 = 17.2,
  // so 17 rows. A very flat image can come out at 0 rows: 1000 x 1 to width 100 gives 0.8.
  const double rows = static_cast<double>(height) / scale + 0.7;
  // The bound is 2^64; converting a double that large to uint64_t is undefined. The negated form
  // catches NaN as well.
  if (!(rows < 18446744073709551616.0)) return UINT64_MAX;
  return static_cast<uint64_t>(rows);
}

namespace {

// The dimensions of both passes, or the kind of result that needs no pass.
struct Plan {
  // While resample is false, kind is the answer and g is unset; once it is true, g counts and kind
  // does not.
  bool resample = false;
  Resampled::Kind kind = Resampled::Kind::kSource;
  resample::Geometry g;
};

Plan PlanResample(const Image& source, uint32_t targetWidth, uint32_t targetHeight) {
  Plan plan;
  const uint32_t width = WidthOf(source);
  const uint32_t height = HeightOf(source);
  // Kept in 64 bits so that an excessive height is seen below, not truncated: 1 x 100000 to width
  // 100000 asks for 10^10 rows.
  const uint64_t outHeight =
      targetHeight != 0 ? targetHeight : ProportionalHeight(width, height, targetWidth);
  if (targetWidth == width && outHeight == height) return plan;
  if (width == 0 || height == 0) return plan;
  if (outHeight > UINT32_MAX) {
    plan.kind = Resampled::Kind::kTooLarge;
    return plan;
  }
  plan.resample = true;
  resample::Geometry& g = plan.g;
  g.width = width;
  g.height = height;
  g.outWidth = targetWidth;
  g.outHeight = static_cast<uint32_t>(outHeight);
  // In proportion, both passes use the horizontal scale.
  g.scaleX = targetWidth != 0 ? static_cast<double>(width) / targetWidth : 1.0;
  // Reusing scaleX keeps the exact ratio despite the rounded height: 100 x 33 to width 50 has 17
  // rows but scale 2, not 33 / 17.
  g.scaleY = targetHeight != 0 ? static_cast<double>(height) / targetHeight : g.scaleX;
  return plan;
}

}  // namespace

Resampled ResampleLanczos3(const Image& source, uint32_t targetWidth,
                           uint32_t targetHeight, unsigned workers) {
  const Plan plan = PlanResample(source, targetWidth, targetHeight);
  if (!plan.resample) return {plan.kind, {}};
  // Every decoder keeps this; a malformed image is refused, not read past.
  if (!HoldsItsSamples(source)) return {Resampled::Kind::kTooLarge, {}};
  const resample::Geometry& g = plan.g;
  try {
    return std::visit(
        [&](const auto& im) {
          using Layout = std::decay_t<decltype(im)>;
          // CMYK takes the whole variant, not the layout's own passes.
          if constexpr (std::is_same_v<Layout, Cmyk8>) {
            return resample::ResampleViaRgba16Premul(source, g, workers);
          } else {
            return resample::ResampleLayout(im, g, workers);
          }
        },
        source);
  } catch (const std::bad_alloc&) {
    return {Resampled::Kind::kTooLarge, {}};
  }
}

bool ResampleKeepsSource(const Image& shape, uint32_t targetWidth, uint32_t targetHeight) {
  const Plan plan = PlanResample(shape, targetWidth, targetHeight);
  // A plan refused as too large has resample false too, so kind must be tested as well.
  return !plan.resample && plan.kind == Resampled::Kind::kSource;
}

namespace {

// The layouts whose rows a reader gives one by one, as samples.
bool ReadsSamplesOf(const Image& shape) {
  return std::holds_alternative<Gray8>(shape) || std::holds_alternative<Gray16>(shape) ||
         std::holds_alternative<Rgba8Premul>(shape) ||
         std::holds_alternative<Rgba8Straight>(shape) ||
         std::holds_alternative<Rgba16Premul>(shape) ||
         std::holds_alternative<Rgba16Straight>(shape);
}

// The layouts whose planes a decoder hands over.
bool TakesPlanesOf(const Image& shape) {
  return std::holds_alternative<Gray8>(shape) || std::holds_alternative<YCbCr>(shape);
}

// Rows read through a reader: samples of the grey and RGBA layouts, or a
// paletted source's indices.
std::unique_ptr<StreamedResample> StartRead(const Image& shape, const resample::Geometry& g,
                                            const StreamedSource& source, unsigned workers,
                                            Resampled::Kind& kind) {
  using resample::StartReadSamples;
  if (const auto* paletted = std::get_if<Paletted>(&shape)) {
    return resample::StartReadIndices(paletted->palette, g, source, workers, kind);
  } else if (std::holds_alternative<Gray8>(shape)) {
    return StartReadSamples<Gray8, uint8_t, 1>(g, source, nullptr, workers, kind);
  } else if (std::holds_alternative<Gray16>(shape)) {
    return StartReadSamples<Gray16, uint16_t, 1>(g, source, nullptr, workers, kind);
  } else if (std::holds_alternative<Rgba8Premul>(shape)) {
    return StartReadSamples<Rgba8Premul, uint8_t, 4>(g, source, nullptr, workers, kind);
  } else if (std::holds_alternative<Rgba8Straight>(shape)) {
    // Straight alpha is premultiplied as the rows are read, so the result's layout is the
    // premultiplied one.
    return StartReadSamples<Rgba8Premul, uint8_t, 4>(g, source, resample::PremultiplyInto8,
                                                     workers, kind);
  } else if (std::holds_alternative<Rgba16Premul>(shape)) {
    return StartReadSamples<Rgba16Premul, uint16_t, 4>(g, source, nullptr, workers, kind);
  }
  // Only Rgba16Straight is left here, because StartResample has already turned away the layouts no
  // reader serves.
  return StartReadSamples<Rgba16Premul, uint16_t, 4>(g, source, resample::PremultiplyInto16,
                                                     workers, kind);
}

}  // namespace

std::unique_ptr<StreamedResample> StartResample(const Image& shape, const StreamedSource& source,
                                                uint32_t targetWidth, uint32_t targetHeight,
                                                Resampled::Kind& kind, unsigned workers) {
  const Plan plan = PlanResample(shape, targetWidth, targetHeight);
  kind = plan.kind;
  if (!plan.resample) return nullptr;
  // Stands for the refusals below. Planes handed over leave it at kTooLarge even on success, so
  // callers must go by the returned pointer.
  kind = Resampled::Kind::kTooLarge;
  const bool read = source.reader != nullptr;
  // Gray8 passes either way, YCbCr only without a reader, paletted only with one, CMYK neither
  // way.
  if (read ? !(ReadsSamplesOf(shape) || std::holds_alternative<Paletted>(shape))
           : !TakesPlanesOf(shape)) {
    return nullptr;
  }
  try {
    if (read) return StartRead(shape, plan.g, source, workers, kind);
    return resample::StartFedPlanes(shape, plan.g, workers, kind);
  } catch (const std::bad_alloc&) {
    // Set again, since the call that threw had kind by reference and may have changed it.
    kind = Resampled::Kind::kTooLarge;
    return nullptr;
  }
}

}  // namespace r1k
