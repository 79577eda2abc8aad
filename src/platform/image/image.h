// In-memory image layouts shared by the decoders, the resampler and the
// encoders. Every layout is a plain value: a width, a height and contiguous
// rows from top to bottom with no padding between them. 16-bit samples are
// held in native byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

namespace r1k {

// One byte of grey per pixel.
struct Gray8 {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pix;
};

// One 16-bit grey value per pixel.
struct Gray16 {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint16_t> pix;
};

// R, G, B, A bytes per pixel; colour already multiplied by alpha.
struct Rgba8Premul {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pix;
};

// R, G, B, A bytes per pixel; colour not multiplied by alpha.
struct Rgba8Straight {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pix;
};

// R, G, B, A 16-bit values per pixel; colour already multiplied by alpha.
struct Rgba16Premul {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint16_t> pix;
};

// R, G, B, A 16-bit values per pixel; colour not multiplied by alpha.
struct Rgba16Straight {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint16_t> pix;
};

// A palette colour with its own alpha; the colour is straight.
struct PaletteEntry {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 255;
  bool operator==(const PaletteEntry&) const = default;
};

// One index byte per pixel into up to 256 palette entries. Every index is
// below palette.size().
struct Paletted {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> index;
  std::vector<PaletteEntry> palette;
};

// Chroma subsampling of a planar YCbCr image, named as J:a:b.
enum class ChromaRatio { k444, k440, k422, k420, k411, k410 };

// The block of luma pixels (width x height) that one chroma sample covers.
struct ChromaBlock {
  uint32_t width;
  uint32_t height;
};

constexpr ChromaBlock ChromaBlockOf(ChromaRatio ratio) {
  switch (ratio) {
    case ChromaRatio::k444: return {1, 1};
    case ChromaRatio::k440: return {1, 2};
    case ChromaRatio::k422: return {2, 1};
    case ChromaRatio::k420: return {2, 2};
    case ChromaRatio::k411: return {4, 1};
    case ChromaRatio::k410: return {4, 2};
  }
  return {1, 1};
}

// Chroma plane dimensions: every partly covered block has its own sample.
constexpr uint32_t ChromaWidth(uint32_t width, ChromaRatio ratio) {
  const uint32_t bw = ChromaBlockOf(ratio).width;
  return static_cast<uint32_t>((uint64_t{width} + bw - 1) / bw);
}
constexpr uint32_t ChromaHeight(uint32_t height, ChromaRatio ratio) {
  const uint32_t bh = ChromaBlockOf(ratio).height;
  return static_cast<uint32_t>((uint64_t{height} + bh - 1) / bh);
}

// 8-bit luma at full resolution; Cb and Cr planes of
// ChromaWidth x ChromaHeight samples. Pixel (x, y) takes the chroma sample
// (x / block width, y / block height).
struct YCbCr {
  uint32_t width = 0;
  uint32_t height = 0;
  ChromaRatio ratio = ChromaRatio::k444;
  std::vector<uint8_t> y;
  std::vector<uint8_t> cb;
  std::vector<uint8_t> cr;
};

// C, M, Y, K bytes per pixel (0 is no ink).
struct Cmyk8 {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pix;
};

using Image = std::variant<Gray8, Gray16, Rgba8Premul, Rgba8Straight,
                           Rgba16Premul, Rgba16Straight, Paletted, YCbCr,
                           Cmyk8>;

inline uint32_t WidthOf(const Image& image) {
  return std::visit([](const auto& im) { return im.width; }, image);
}
inline uint32_t HeightOf(const Image& image) {
  return std::visit([](const auto& im) { return im.height; }, image);
}

// Bytes of sample data per pixel of a layout (YCbCr counted at 4:4:4).
inline uint32_t BytesPerPixel(const Image& image) {
  constexpr uint32_t kBytes[] = {1, 2, 4, 4, 8, 8, 1, 3, 4};
  static_assert(sizeof kBytes / sizeof kBytes[0] == std::variant_size_v<Image>);
  return kBytes[image.index()];
}

}  // namespace r1k
