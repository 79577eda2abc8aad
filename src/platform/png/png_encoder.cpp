/*
 * Writes a PNG datastream to a byte sink: signature, IHDR, PLTE and tRNS for paletted images,
 * IDAT, IEND. Dimensions and sample counts are checked before anything is written, so an image
 * refused there leaves the sink untouched. One format is then chosen, and the header, the row
 * filtering and the compression all work from it. The first step to return false ends the
 * encoding.
 */
#include "png_encoder.h"

#include <memory>
#include <new>
#include <stdexcept>
#include <functional>
#include <type_traits>

#include "platform/deflate/deflate_pieces.h"
#include "platform/deflate/zlib_stream.h"
#include "png_chunk_writer.h"
#include "png_deflate_ahead.h"
#include "png_encode_format.h"
#include "png_encode_palette.h"
#include "png_encode_scanlines.h"

#include "png_bytes.h"

namespace r1k {
namespace {
// True when the sample vectors hold every pixel the dimensions name, so that
// no row read runs past them.
bool HoldsAllSamples(const Image& image) {
  const uint64_t pixels = uint64_t{WidthOf(image)} * HeightOf(image);
  return std::visit(
      [pixels](const auto& im) {
        using T = std::decay_t<decltype(im)>;
        if constexpr (std::is_same_v<T, Gray8> || std::is_same_v<T, Gray16>) {
          return im.pix.size() >= pixels;
        } else if constexpr (std::is_same_v<T, Paletted>) {
          return im.index.size() >= pixels;
        } else if constexpr (std::is_same_v<T, YCbCr>) {
          const uint64_t chroma =
              uint64_t{ChromaWidth(im.width, im.ratio)} * ChromaHeight(im.height, im.ratio);
          return im.y.size() >= pixels && im.cb.size() >= chroma && im.cr.size() >= chroma;
        } else {
          // Four values per pixel. Dividing the size avoids multiplying pixels by 4, which could
          // wrap 64 bits at the largest dimensions; a size of 11 counts as 2 whole pixels.
          return im.pix.size() / 4 >= pixels;
        }
      },
      image);
}

bool WriteHeader(PngChunkWriter& chunks, const Image& image, const PngFormat& format) {
  uint8_t ihdr[13];
  PutBigEndian32(ihdr, WidthOf(image));
  PutBigEndian32(ihdr + 4, HeightOf(image));
  ihdr[8] = format.bitDepth;
  ihdr[9] = format.colourType;
  ihdr[10] = 0;  // compression method: deflate
  ihdr[11] = 0;  // filter method: adaptive, five filter types
  ihdr[12] = 0;  // no interlace
  return chunks.WriteSignature() && chunks.WriteChunk("IHDR", ihdr, sizeof ihdr);
}

bool WritePalette(PngChunkWriter& chunks, const Paletted& image) {
  // The header is already written when this refuses a palette, so the sink then keeps a partial
  // datastream.
  if (image.palette.empty() || image.palette.size() > 256) return false;
  const PngPaletteChunks palette = BuildPngPaletteChunks(image.palette);
  if (!chunks.WriteChunk("PLTE", palette.plte.data(), palette.plte.size())) return false;
  // tRNS is left out when no bytes were built for it; when present it must follow PLTE and precede
  // IDAT.
  return palette.trns.empty() ||
         chunks.WriteChunk("tRNS", palette.trns.data(), palette.trns.size());
}

// The image data as one zlib stream, in IDAT chunks.
bool WriteImageData(const Image& image, const PngFormat& format, PngChunkWriter& chunks,
                    PngDeflateAhead* ahead) {
  PngIdatWriter idat(chunks);
  // One filter-type byte plus the packed bytes for each row: 3 rows of 8 bytes give 27. Both
  // branches below size their stream by this figure, so it must match what ScanlineFill produces.
  const uint64_t streamInput = (format.rowBytes + 1) * HeightOf(image);
  DeflatedPieces* pieces = ahead != nullptr ? ahead->PiecesFor(format, streamInput) : nullptr;
  if (pieces != nullptr) {
    PiecewiseZlibStream zlib(idat, 0, streamInput);
    const ScanlineFill fill(image, format);
    if (!zlib.WriteFilled(streamInput, std::cref(fill), *pieces) || !zlib.Finish()) return false;
  } else {
    const std::unique_ptr<ZlibStream> zlib = MakeZlibStream(idat, streamInput);
    if (!WritePngScanlines(image, format, *zlib) || !zlib->Finish()) return false;
  }
  // Comes after the zlib stream has finished, since finishing can still push bytes into idat.
  return idat.Finish();
}

bool Encode(const Image& image, ByteSink& out, PngDeflateAhead* ahead) {
  // Width and height are 32-bit unsigned, so only zero is out of range here.
  if (WidthOf(image) == 0 || HeightOf(image) == 0) return false;
  if (!HoldsAllSamples(image)) return false;
  const PngFormat format = ChoosePngFormat(image);

  PngChunkWriter chunks(out);
  if (!WriteHeader(chunks, image, format)) return false;
  if (const auto* paletted = std::get_if<Paletted>(&image)) {
    if (!WritePalette(chunks, *paletted)) return false;
  }

  if (!WriteImageData(image, format, chunks, ahead)) return false;
  return chunks.WriteChunk("IEND", nullptr, 0);
}

}  // namespace

bool EncodePng(const Image& image, ByteSink& out, PngDeflateAhead* ahead) {
  // Allocation failures surface as exceptions and become the same false that a failed write gives.
  try {
    return Encode(image, out, ahead);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

}  // namespace r1k
