// Checks shared by the fuzz targets and the crasher regression test: the
// invariants every decoded or resampled image must hold, and the program's
// whole way from file bytes to encoded bytes, in memory.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/image/image.h"
#include "platform/jpeg/jpeg_decoder.h"
#include "platform/jpeg/jpeg_encoder.h"
#include "platform/png/png_decoder.h"
#include "platform/png/png_encoder.h"
#include "platform/png/png_pipeline.h"
#include "platform/resample/resample.h"
#include "platform/system/byte_sink.h"
#include "platform/system/memory.h"

namespace r1k::fuzz {

// A broken invariant is a bug in the code under test: stop with a message
// so that the fuzzer keeps the input.
[[noreturn]] inline void Broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

inline void Require(bool condition, const char* what) {
  if (!condition) Broken(what);
}

// Every buffer has exactly the size its dimensions say, and every palette
// index is in range.
inline void CheckConsistent(const Image& image) {
  std::visit(
      [](const auto& im) {
        using T = std::decay_t<decltype(im)>;
        const uint64_t pixels = uint64_t{im.width} * im.height;
        if constexpr (std::is_same_v<T, Gray8> || std::is_same_v<T, Gray16>) {
          Require(im.pix.size() == pixels, "grey buffer size");
        } else if constexpr (std::is_same_v<T, Paletted>) {
          Require(im.index.size() == pixels, "index buffer size");
          Require(!im.palette.empty() && im.palette.size() <= 256, "palette size");
          for (uint8_t i : im.index) Require(i < im.palette.size(), "palette index in range");
        } else if constexpr (std::is_same_v<T, YCbCr>) {
          const uint64_t chroma =
              uint64_t{ChromaWidth(im.width, im.ratio)} * ChromaHeight(im.height, im.ratio);
          Require(im.y.size() == pixels, "luma plane size");
          Require(im.cb.size() == chroma && im.cr.size() == chroma, "chroma plane size");
        } else {
          Require(im.pix.size() == pixels * 4, "four-channel buffer size");
        }
      },
      image);
}

// A decoded image has pixels and consistent buffers.
inline void CheckDecoded(const Image& image) {
  Require(WidthOf(image) > 0 && HeightOf(image) > 0, "decoded image has pixels");
  CheckConsistent(image);
}

// Same layout, dimensions and samples (and palette).
inline bool SameImage(const Image& a, const Image& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&b](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b);
        if (x.width != y.width || x.height != y.height) return false;
        if constexpr (std::is_same_v<T, Paletted>) {
          return x.index == y.index && x.palette == y.palette;
        } else if constexpr (std::is_same_v<T, YCbCr>) {
          return x.ratio == y.ratio && x.y == y.y && x.cb == y.cb && x.cr == y.cr;
        } else {
          return x.pix == y.pix;
        }
      },
      a);
}

// The PNG decoder's two entry points agree: DecodePng on a span, and
// DecodePngFile, which takes the bytes over and works inside them (the
// program's way). Yields the result of the latter.
inline Result<Image> DecodePngBothWays(std::span<const uint8_t> file) {
  Result<Image> onSpan = DecodePng(file);
  Result<Image> taken = DecodePngFile(std::vector<uint8_t>(file.begin(), file.end()));
  Require(onSpan.ok() == taken.ok(), "DecodePng and DecodePngFile agree on success");
  if (taken) {
    CheckDecoded(taken.value());
    Require(SameImage(onSpan.value(), taken.value()), "DecodePng and DecodePngFile agree");
  }
  return taken;
}

enum class Format { kOther, kPng, kJpeg };

// The format by the first bytes, as the program's detector tells them apart:
// the PNG signature, or FF D8 FF.
inline Format FormatOf(std::span<const uint8_t> file) {
  static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (file.size() >= 8) {
    bool png = true;
    for (int i = 0; i < 8; ++i) png = png && file[i] == kPngSignature[i];
    if (png) return Format::kPng;
  }
  if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) {
    return Format::kJpeg;
  }
  return Format::kOther;
}

// A copy of a PNG datastream with every chunk's CRC-32 recomputed, so that
// a mutation inside a chunk reaches the code behind the CRC check. Chunks
// are walked by their length fields; a chunk running past the end is left
// as it is.
inline std::vector<uint8_t> WithFixedPngCrcs(std::span<const uint8_t> file) {
  std::vector<uint8_t> fixed(file.begin(), file.end());
  size_t at = 8;
  while (at + 12 <= fixed.size()) {
    const uint64_t length = (uint64_t{fixed[at]} << 24) | (uint64_t{fixed[at + 1]} << 16) |
                            (uint64_t{fixed[at + 2]} << 8) | fixed[at + 3];
    if (length > fixed.size() - at - 12) break;
    const size_t crcAt = at + 8 + static_cast<size_t>(length);
    const uLong crc = crc32(0, fixed.data() + at + 4, static_cast<uInt>(length + 4));
    for (int i = 0; i < 4; ++i) fixed[crcAt + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    at = crcAt + 4;
  }
  return fixed;
}

// Keeps the first `rows` rows of an image (rows <= its height).
inline void CropRows(Image& image, uint32_t rows) {
  std::visit(
      [rows](auto& im) {
        using T = std::decay_t<decltype(im)>;
        const size_t pixels = size_t{im.width} * rows;
        if constexpr (std::is_same_v<T, Paletted>) {
          im.index.resize(pixels);
        } else if constexpr (std::is_same_v<T, YCbCr>) {
          const size_t chroma = size_t{ChromaWidth(im.width, im.ratio)} * ChromaHeight(rows, im.ratio);
          im.y.resize(pixels);
          im.cb.resize(chroma);
          im.cr.resize(chroma);
        } else {
          im.pix.resize(im.pix.size() / im.height * rows);
        }
        im.height = rows;
      },
      image);
}


// Bounds that keep one run of the whole path short: larger and very narrow
// sources are decoded only, and taller ones are cut to the rows that give a
// result of at most about kMaxResultRows rows.
constexpr uint64_t kMaxSourcePixels = uint64_t{4} << 20;
constexpr uint64_t kMaxResultRows = 200;

// The program's way with a PNG whose rows the resampler takes as they are:
// rows decoded band by band into the first pass. Its result must be the
// resample of the whole decoded image (`whole`, null when decoding failed).
inline void CheckStreamedPng(std::span<const uint8_t> file, const Image* whole,
                             unsigned workers) {
  Result<PngRows> opened = PngRows::Open(std::vector<uint8_t>(file.begin(), file.end()));
  if (!opened) {
    Require(whole == nullptr, "PngRows::Open fails only when decoding fails");
    return;
  }
  PngRows& png = opened.value();
  const Image& shape = png.Shape();
  const bool paletted = std::holds_alternative<Paletted>(shape);
  if (!png.GivesRows() || ResampleKeepsSource(shape, 1000, 0)) return;
  const uint32_t width = WidthOf(shape);
  const uint32_t height = HeightOf(shape);
  if (uint64_t{width} * height > kMaxSourcePixels) return;
  if (ProportionalHeight(width, height, 1000) > 2 * kMaxResultRows) return;
  if (png.Inflate() != nullptr) {
    Require(whole == nullptr, "inflating fails only when decoding fails");
    return;
  }
  // Unfiltered here while the workers convert or look up the rows made.
  PngRowReader reader(png);
  const Image streamedShape = paletted ? Image{png.IndexedShape()} : Image{shape};
  Resampled::Kind kind;
  std::unique_ptr<StreamedResample> resample =
      StartResample(streamedShape, {&reader, nullptr}, 1000, 0, kind, workers);
  Require(resample != nullptr, "every layout of a PNG that gives rows streams");
  const auto announce = [&resample](uint32_t rows) { resample->AnnounceRows(rows); };
  const bool made = paletted ? png.MakeIndexRows(announce) : png.MakeRows(announce);
  const Resampled streamed = resample->Finish(made);
  if (whole == nullptr) {
    Require(streamed.kind != Resampled::Kind::kNewImage, "a file that fails to decode streams no result");
    return;
  }
  Require(streamed.kind == Resampled::Kind::kNewImage, "a decodable file streams a result");
  const Resampled direct = ResampleLanczos3(*whole, 1000, 0, workers);
  Require(direct.kind == Resampled::Kind::kNewImage && SameImage(direct.image, streamed.image),
          "the streamed result equals the resample of the whole image");
}

// The rows of a non-interlaced PNG made while its image data are still
// being inflated on another thread (the program's way with large image
// data), whatever its size: they are made exactly when the whole decode
// (`whole`, null when it failed) succeeds, announced one by one, and are
// its rows.
inline void CheckInflateMakingRows(std::span<const uint8_t> file, const Image* whole) {
  Result<PngRows> opened = PngRows::Open(std::vector<uint8_t>(file.begin(), file.end()));
  if (!opened || !opened.value().GivesRows()) return;
  PngRows& png = opened.value();
  const Image& shape = png.Shape();
  const uint32_t width = WidthOf(shape);
  const uint32_t height = HeightOf(shape);
  if (uint64_t{width} * height > kMaxSourcePixels) return;
  // Either way of starting: the inflate begun before the rows are asked for
  // (as the program does), or by the call that makes them.
  if (file.size() % 2 == 1 && png.StartInflate() != nullptr) {
    Require(whole == nullptr, "the inflate starts when the whole decode succeeds");
    return;
  }
  const bool paletted = std::holds_alternative<Paletted>(shape);
  const size_t rowBytes = size_t{width} * (paletted ? 1 : BytesPerPixel(shape));
  std::vector<uint16_t> rows(rowBytes * height / 2 + 1);  // aligned for 16-bit samples
  uint8_t* const out = reinterpret_cast<uint8_t*>(rows.data());
  uint32_t announced = 0;
  auto ready = [&](uint32_t count) {
    Require(count == announced + 1, "streamed rows are announced one by one");
    announced = count;
    const uint32_t y = count - 1;
    if (paletted) {
      std::copy_n(png.IndexRow(y), width, out + y * rowBytes);
    } else {
      png.ConvertRow(y, out + y * rowBytes);
    }
  };
  const char* error = paletted ? png.InflateMakingIndexRows(ready) : png.InflateMakingRows(ready);
  Require((error == nullptr) == (whole != nullptr),
          "rows made while inflating succeed exactly when the whole decode does");
  if (whole == nullptr) return;
  Require(announced == height, "every streamed row is announced");
  const bool same = std::visit(
      [&](const auto& im) {
        using T = std::decay_t<decltype(im)>;
        if constexpr (std::is_same_v<T, Paletted>) {
          return std::equal(im.index.begin(), im.index.end(), out);
        } else if constexpr (std::is_same_v<T, YCbCr>) {
          return false;
        } else {
          const auto* bytes = reinterpret_cast<const uint8_t*>(im.pix.data());
          return im.pix.size() * sizeof(im.pix[0]) == rowBytes * height &&
                 std::equal(bytes, bytes + rowBytes * height, out);
        }
      },
      *whole);
  Require(same, "rows made while inflating are those of the whole decode");
}

// Decodes, resamples to 1000 wide and encodes into memory, as the program
// does with a file; then decodes what was written. Stops on any broken
// invariant. `workers` is handed to the resampler (0: one per processor).
inline void RunWholePath(std::span<const uint8_t> file, unsigned workers) {
  const Format format = FormatOf(file);
  if (format == Format::kOther) return;
  const bool png = format == Format::kPng;
  Result<Image> decoded = png ? DecodePngBothWays(file) : DecodeJpeg(file);
  if (png) {
    CheckStreamedPng(file, decoded ? &decoded.value() : nullptr, workers);
    CheckInflateMakingRows(file, decoded ? &decoded.value() : nullptr);
  }
  if (!decoded) return;
  Image& source = decoded.value();
  CheckDecoded(source);

  const uint32_t width = WidthOf(source);
  if (uint64_t{width} * HeightOf(source) > kMaxSourcePixels) return;
  // Sources under about 3 pixels wide make 1000 x 400 or more from one row.
  if (ProportionalHeight(width, 1, 1000) > 2 * kMaxResultRows) return;
  // Rows that give about kMaxResultRows rows of 1000 pixels; at least one.
  const uint64_t keptRows = std::max<uint64_t>(1, kMaxResultRows * width / 1000);
  if (HeightOf(source) > keptRows) CropRows(source, static_cast<uint32_t>(keptRows));
  const uint64_t outHeight = ProportionalHeight(width, HeightOf(source), 1000);

  Resampled resampled = ResampleLanczos3(source, 1000, 0, workers);
  Require(resampled.kind != Resampled::Kind::kTooLarge, "a small result is never too large");
  const Image& result = resampled.kind == Resampled::Kind::kSource ? source : resampled.image;
  Require(WidthOf(result) == 1000 && HeightOf(result) == outHeight, "resampled dimensions");
  CheckConsistent(result);

  MemorySink sink;
  const bool written = png ? EncodePng(result, sink) : EncodeJpeg(result, sink);
  if (outHeight == 0) return;  // the encoders may refuse an image without pixels
  Require(written, "an image with pixels is encoded");

  // What the encoder wrote is a valid file of the same dimensions.
  Result<Image> reread = png ? DecodePng(sink.bytes) : DecodeJpeg(sink.bytes);
  Require(reread.ok(), "the encoded file decodes");
  Require(WidthOf(reread.value()) == 1000 && HeightOf(reread.value()) == outHeight,
          "the encoded file has the resampled dimensions");
}

}  // namespace r1k::fuzz
