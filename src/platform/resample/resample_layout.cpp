#include "resample_layout.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "platform/image/to_rgba16.h"
#include "resample_dispatch.h"
#include "resample_premultiply.h"
#include "resample_x86_avx2.h"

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
  if (!BuildTables<T>(g, workers, tables)) return TooLarge();
  const PlaneJob<T> job{g, &tables, source, &out.pix};
  if (!ResamplePlanes<T, channels>(&job, 1, workers)) return TooLarge();
  return NewImage(std::move(out));
}

// Straight colour premultiplied by the vector kernel where it runs, else
// the portable one; both read each pixel before writing it, so `out` may be
// `in`.
void PremultiplyRow8Fastest(const uint8_t* in, size_t pixels, uint8_t* out) {
  if (VectorKernelsEnabled()) {
    PremultiplyRow8Avx2(in, pixels, out);
  } else {
    PremultiplyRow8(in, pixels, out);
  }
}

}  // namespace

const uint8_t* PremultiplyInto8(const uint8_t* in, size_t pixels, uint8_t* out) {
  if (RowOpaque8(in, pixels)) return in;
  PremultiplyRow8Fastest(in, pixels, out);
  return out;
}

const uint16_t* PremultiplyInto16(const uint16_t* in, size_t pixels, uint16_t* out) {
  if (RowOpaque16(in, pixels)) return in;
  PremultiplyRow16(in, pixels, out);
  return out;
}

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
    PremultiplyRow8Fastest(im.pix.data() + size_t{y} * im.width * 4, im.width, scratch);
  };
  return ResampleInterleaved<Rgba8Premul, uint8_t, 4>(g, ConvertedRows<uint8_t>(premultiply),
                                                      workers);
}

Resampled ResampleLayout(const Rgba16Premul& im, const Geometry& g, unsigned workers) {
  return ResampleInterleaved<Rgba16Premul, uint16_t, 4>(g, InPlace(im.pix), workers);
}

Resampled ResampleLayout(const Rgba16Straight& im, const Geometry& g, unsigned workers) {
  auto premultiply = [&im](uint32_t y, uint16_t* scratch) {
    PremultiplyRow16(im.pix.data() + size_t{y} * im.width * 4, im.width, scratch);
  };
  return ResampleInterleaved<Rgba16Premul, uint16_t, 4>(
      g, ConvertedRows<uint16_t>(premultiply), workers);
}

// A paletted image reads each pixel's colour from its palette converted
// once, by the shared conversion applied to a row holding every index.
Resampled ResampleLayout(const Paletted& im, const Geometry& g, unsigned workers) {
  // Every index is below the palette's size; an index past it would read
  // transparent black rather than memory beyond the table.
  const uint32_t entries = static_cast<uint32_t>(std::min<size_t>(im.palette.size(), 256));
  Paletted everyIndex{entries, 1, std::vector<uint8_t>(entries),
                      std::vector<PaletteEntry>(im.palette.begin(), im.palette.begin() + entries)};
  for (uint32_t i = 0; i < entries; ++i) everyIndex.index[i] = static_cast<uint8_t>(i);
  std::vector<uint16_t> colours(256 * 4, 0);
  RowToRgba16Premul(Image{std::move(everyIndex)}, 0, colours.data());
  auto lookUp = [&im, &colours](uint32_t y, uint16_t* scratch) {
    const uint8_t* index = im.index.data() + size_t{y} * im.width;
    for (uint32_t x = 0; x < im.width; ++x) {
      std::memcpy(scratch + 4 * size_t{x}, colours.data() + 4 * size_t{index[x]},
                  4 * sizeof(uint16_t));
    }
  };
  return ResampleInterleaved<Rgba16Premul, uint16_t, 4>(g, ConvertedRows<uint16_t>(lookUp),
                                                        workers);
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

void PlanYCbCrGeometry(const YCbCr& shape, const Geometry& g, YCbCrPlan& plan) {
  const ChromaBlock block = ChromaBlockOf(shape.ratio);
  plan.subsampled = block.width != 1 || block.height != 1;
  plan.chromaPlane = g;
  plan.chromaPlane.width = ChromaWidth(shape.width, shape.ratio);
  plan.chromaPlane.height = ChromaHeight(shape.height, shape.ratio);
}

bool PlanYCbCrRowTables(const YCbCr& shape, const Geometry& g, unsigned workers,
                        YCbCrPlan& plan) {
  const ChromaBlock block = ChromaBlockOf(shape.ratio);
  if (!BuildWeightTable(g.width, g.outWidth, g.scaleX, kScale8, workers, plan.luma.x)) return false;
  return !plan.subsampled || MergeBlocks(plan.luma.x, block.width, kScale8, plan.chroma.x);
}

bool PlanYCbCrRows(const YCbCr& shape, const Geometry& g, unsigned workers, YCbCrPlan& plan) {
  PlanYCbCrGeometry(shape, g, plan);
  return PlanYCbCrRowTables(shape, g, workers, plan);
}

bool PlanYCbCrColumns(const YCbCr& shape, const Geometry& g, unsigned workers, YCbCrPlan& plan) {
  const ChromaBlock block = ChromaBlockOf(shape.ratio);
  if (!BuildWeightTable(g.height, g.outHeight, g.scaleY, kScale8, workers, plan.luma.y))
    return false;
  return !plan.subsampled || MergeBlocks(plan.luma.y, block.height, kScale8, plan.chroma.y);
}

bool PlanYCbCr(const YCbCr& shape, const Geometry& g, unsigned workers, YCbCrPlan& plan) {
  return PlanYCbCrRows(shape, g, workers, plan) && PlanYCbCrColumns(shape, g, workers, plan);
}

// Luma as it is; each chroma sample stands for its whole block. The chroma
// planes are filtered at their own resolution with the luma tables' weights
// merged per block: the same sums as over the repeated samples, without
// making them.
Resampled ResampleLayout(const YCbCr& im, const Geometry& g, unsigned workers) {
  if (!Fits<uint8_t, 1>(g, 3, workers)) return TooLarge();
  YCbCr out;
  out.width = g.outWidth;
  out.height = g.outHeight;
  out.ratio = ChromaRatio::k444;
  if (g.outWidth == 0 || g.outHeight == 0) return NewImage(std::move(out));

  YCbCrPlan plan;
  if (!PlanYCbCr(im, g, workers, plan)) return TooLarge();
  const PlaneJob<uint8_t> jobs[] = {
      {g, &plan.luma, InPlace(im.y), &out.y},
      {plan.chromaPlane, &plan.ChromaTables(), InPlace(im.cb), &out.cb},
      {plan.chromaPlane, &plan.ChromaTables(), InPlace(im.cr), &out.cr},
  };
  if (!ResamplePlanes<uint8_t, 1>(jobs, 3, workers)) return TooLarge();
  return NewImage(std::move(out));
}

}  // namespace r1k::resample
