#include "resample_layout.h"

#include <cstddef>
#include <utility>

#include "platform/image/to_rgba16.h"

namespace r1k::resample {
namespace {

Resampled TooLarge() { return {Resampled::Kind::kTooLarge, {}}; }

template <typename Layout>
Resampled NewImage(Layout&& image) {
  return {Resampled::Kind::kNewImage, Image{std::forward<Layout>(image)}};
}

template <typename T>
RowSource<T> InPlace(const std::vector<T>& pix) {
  RowSource<T> source;
  source.pix = pix.data();
  return source;
}

// One plane of interleaved samples into a result of layout Out, whose
// samples are `pix`.
template <typename Out, typename T, int channels>
Resampled ResampleInterleaved(const Geometry& g, const RowSource<T>& source, unsigned workers) {
  if (!Fits<T, channels>(g, 1, workers)) return TooLarge();
  Out out;
  out.width = g.outWidth;
  out.height = g.outHeight;
  if (g.outWidth == 0 || g.outHeight == 0) return NewImage(std::move(out));
  Tables tables;
  if (!BuildTables<T>(g, 1, 1, workers, tables)) return TooLarge();
  const PlaneJob<T> job{g, &tables, source, &out.pix};
  if (!ResamplePlanes<T, channels>(&job, 1, workers)) return TooLarge();
  return NewImage(std::move(out));
}

}  // namespace

Resampled ResampleLayout(const Gray8& im, const Geometry& g, unsigned workers) {
  return ResampleInterleaved<Gray8, uint8_t, 1>(g, InPlace(im.pix), workers);
}

Resampled ResampleLayout(const Gray16& im, const Geometry& g, unsigned workers) {
  return ResampleInterleaved<Gray16, uint16_t, 1>(g, InPlace(im.pix), workers);
}

Resampled ResampleLayout(const Rgba8Premul& im, const Geometry& g, unsigned workers) {
  return ResampleInterleaved<Rgba8Premul, uint8_t, 4>(g, InPlace(im.pix), workers);
}

// Each tap reads its colour multiplied by its alpha / 255, truncated.
Resampled ResampleLayout(const Rgba8Straight& im, const Geometry& g, unsigned workers) {
  auto premultiply = [&im](uint32_t y, uint8_t* scratch) {
    const uint8_t* src = im.pix.data() + size_t{y} * im.width * 4;
    for (size_t i = 0; i < size_t{im.width} * 4; i += 4) {
      const uint32_t a = src[i + 3];
      scratch[i] = static_cast<uint8_t>(src[i] * a / 255u);
      scratch[i + 1] = static_cast<uint8_t>(src[i + 1] * a / 255u);
      scratch[i + 2] = static_cast<uint8_t>(src[i + 2] * a / 255u);
      scratch[i + 3] = static_cast<uint8_t>(a);
    }
  };
  return ResampleInterleaved<Rgba8Premul, uint8_t, 4>(g, ConvertedRows<uint8_t>(premultiply),
                                                      workers);
}

Resampled ResampleLayout(const Rgba16Premul& im, const Geometry& g, unsigned workers) {
  return ResampleInterleaved<Rgba16Premul, uint16_t, 4>(g, InPlace(im.pix), workers);
}

Resampled ResampleLayout(const Rgba16Straight& im, const Geometry& g, unsigned workers) {
  auto premultiply = [&im](uint32_t y, uint16_t* scratch) {
    const uint16_t* src = im.pix.data() + size_t{y} * im.width * 4;
    for (size_t i = 0; i < size_t{im.width} * 4; i += 4) {
      const Rgba16 c = StraightRgba16ToRgba16Premul(src[i], src[i + 1], src[i + 2], src[i + 3]);
      scratch[i] = c.r;
      scratch[i + 1] = c.g;
      scratch[i + 2] = c.b;
      scratch[i + 3] = c.a;
    }
  };
  return ResampleInterleaved<Rgba16Premul, uint16_t, 4>(
      g, ConvertedRows<uint16_t>(premultiply), workers);
}

// Any other layout reads its pixels as 16-bit premultiplied RGBA, by the
// conversion every step shares.
Resampled ResampleViaRgba16Premul(const Image& source, const Geometry& g,
                                  unsigned workers) {
  auto convert = [&source](uint32_t y, uint16_t* scratch) {
    RowToRgba16Premul(source, y, scratch);
  };
  return ResampleInterleaved<Rgba16Premul, uint16_t, 4>(g, ConvertedRows<uint16_t>(convert),
                                                        workers);
}

// Luma as it is; each chroma sample stands for its whole block. The chroma
// planes are filtered at their own resolution with tables whose weights are
// merged per block: the same sums as over the repeated samples, without
// making them.
Resampled ResampleLayout(const YCbCr& im, const Geometry& g, unsigned workers) {
  if (!Fits<uint8_t, 1>(g, 3, workers)) return TooLarge();
  YCbCr out;
  out.width = g.outWidth;
  out.height = g.outHeight;
  out.ratio = ChromaRatio::k444;
  if (g.outWidth == 0 || g.outHeight == 0) return NewImage(std::move(out));

  const ChromaBlock block = ChromaBlockOf(im.ratio);
  const bool subsampled = block.width != 1 || block.height != 1;
  Tables luma, chroma;
  if (!BuildTables<uint8_t>(g, 1, 1, workers, luma)) return TooLarge();
  if (subsampled && !BuildTables<uint8_t>(g, block.width, block.height, workers, chroma)) {
    return TooLarge();
  }
  Geometry plane = g;
  plane.width = ChromaWidth(im.width, im.ratio);
  plane.height = ChromaHeight(im.height, im.ratio);
  const Tables* chromaTables = subsampled ? &chroma : &luma;
  const PlaneJob<uint8_t> jobs[] = {
      {g, &luma, InPlace(im.y), &out.y},
      {plane, chromaTables, InPlace(im.cb), &out.cb},
      {plane, chromaTables, InPlace(im.cr), &out.cr},
  };
  if (!ResamplePlanes<uint8_t, 1>(jobs, 3, workers)) return TooLarge();
  return NewImage(std::move(out));
}

}  // namespace r1k::resample
