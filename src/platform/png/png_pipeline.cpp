#include "png_pipeline.h"

#include <algorithm>
#include <new>
#include <memory>
#include <utility>
#include <variant>

#include "platform/image/image.h"
#include "platform/resample/resample.h"
#include "platform/system/memory.h"
#include "platform/system/parallel.h"
#include "png_deflate_ahead.h"
#include "png_encoder.h"
#include "png_image_data.h"

namespace r1k {

PngRowReader::PngRowReader(PngRows& png)
    : png_(png), paletted_(std::holds_alternative<Paletted>(png.Shape())) {}

const void* PngRowReader::ReadRow(uint32_t y, void* buffer) const {
  if (paletted_) return png_.IndexRow(y);
  if (const void* stored = png_.StoredRow(y)) return stored;
  png_.ConvertRow(y, buffer);
  return buffer;
}

void PngRowReader::RowsRead(uint32_t rows) {
  png_.ReleaseRowsBefore(rows);
}

namespace {

// Behind a streamed inflate the rows come no faster than the inflate makes
// them, and their first resampling pass is a small share of its work: on 15
// processors, every worker woken for a row or two took more processor time
// for the same wall time (76 MP RGB: 1.18 s on all, 1.10 s on 4 workers, 0.25
// s either way; the 8 MP paletted file 0.117 and 0.108 s). Where the rows come
// unfiltered from memory (small image data, or an image inflated whole), the
// resampler keeps every processor: the 12 MP RGBA file, when it was inflated
// first, took 0.045 s on all of them, 0.056 s on 4.
constexpr unsigned kResampleWorkersBehindStreamedInflate = 4;
// Behind an inflate on one thread, rows of direct colour come slower still:
// each inflated byte is a sample, where a paletted one is three or four, and
// half the workers keep up (12 MP RGB: 0.059 rather than 0.061 s, 0.148
// rather than 0.156 s of processor time; RGBA 0.071 s either way, 0.167
// rather than 0.187 s). The paletted file took 0.033 rather than 0.029 s on
// two, and the 16-bit one, inflated in pieces, 0.091 rather than 0.081 s.
constexpr unsigned kResampleWorkersBehindOneInflateThread = 2;

unsigned ResampleWorkersBehind(const PngRows& png, bool paletted) {
  const unsigned wanted = png.StreamsOnOneThread() && !paletted
                              ? kResampleWorkersBehindOneInflateThread
                              : kResampleWorkersBehindStreamedInflate;
  return std::min(wanted, LogicalProcessorCount());
}

// What the encoder is given: the resampled image, or the decoded one when
// the resampler yields the source itself; and the part of the image data
// compressed while the resampler made its rows, when it was.
struct PreparedPng {
  Result<Image> decoded = Error{"not decoded"};
  Resampled resampled;
  std::unique_ptr<PngDeflateAhead> ahead;

  const Image& ToEncode() const {
    return resampled.kind == Resampled::Kind::kSource ? decoded.value() : resampled.image;
  }
};

// Resamples a wholly decoded image; false on any failure.
bool ResampleWhole(Result<Image>&& decoded, uint32_t targetWidth, uint32_t targetHeight,
                   PreparedPng& prepared) {
  if (!decoded) return false;
  prepared.decoded = std::move(decoded);
  prepared.resampled = ResampleLanczos3(prepared.decoded.value(), targetWidth, targetHeight);
  return prepared.resampled.kind != Resampled::Kind::kTooLarge;
}

// Unfilters the rows (inflating them too, behind the inflate's own thread,
// when `streamsInflate`) and announces them to `rows`; null when every row
// was made, else the error.
const char* MakeRows(PngRows& png, bool paletted, bool streamsInflate, StreamedRows& rows) {
  const auto announce = [&rows](uint32_t count) { rows.AnnounceRows(count); };
  constexpr const char* kNotMade = "PNG rows not made";
  try {
    if (paletted && streamsInflate) return png.InflateMakingIndexRows(announce);
    if (paletted) return png.MakeIndexRows(announce) ? nullptr : kNotMade;
    if (streamsInflate) return png.InflateMakingRows(announce);
    return png.MakeRows(announce) ? nullptr : kNotMade;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
}

// How the rows' way ended.
enum class Prepared { kDone, kFailed, kNeedsWholeFile };

// A non-interlaced PNG is inflated, then unfiltered on this thread while
// the resampler's workers convert (or, for a paletted image, look up) and
// filter the rows made so far, so that the full-size image is never held,
// and the inflated data behind them are given back; the result is the
// same. Where it pays, the inflate itself runs beside the unfiltering, on
// one more thread (or, for a stream still in the file, on several), rather
// than before it. Meanwhile, workers with nothing to do compress the
// result's first rows for the output. Interlaced images and images the
// resampler yields unchanged are decoded whole.
Prepared PrepareRows(PngRows& png, bool wholeFile, uint32_t targetWidth, uint32_t targetHeight,
                     PreparedPng& prepared) {
  const Image& shape = png.Shape();
  if (!png.GivesRows() || ResampleKeepsSource(shape, targetWidth, targetHeight)) {
    if (!wholeFile) return Prepared::kNeedsWholeFile;
    return ResampleWhole(png.Whole(), targetWidth, targetHeight, prepared) ? Prepared::kDone
                                                                           : Prepared::kFailed;
  }
  // The same bound as for an image decoded whole, though this one never is.
  const uint64_t decodedBytes = SaturatingMul(SaturatingMul(WidthOf(shape), HeightOf(shape)),
                                              BytesPerPixel(shape));
  if (!AllocationFits(decodedBytes)) return Prepared::kFailed;
  // Where that pays (few processors, large and well compressed image data,
  // or a stream still in the file), the image data are inflated on threads
  // of their own from here on, while the resampler sets up, and unfiltered
  // behind the inflate.
  const bool streamsInflate = png.StreamsInflate();
  if (streamsInflate && png.StartInflate() != nullptr) return Prepared::kFailed;
  // Otherwise they are inflated first: a large stream is inflated on the
  // shared workers, which the resampler holds once it has begun.
  if (!streamsInflate && png.Inflate() != nullptr) return Prepared::kFailed;
  // An opaque source gives an opaque result, so its output format is known.
  prepared.ahead = std::make_unique<PngDeflateAhead>(png.Opaque());
  const bool paletted = std::holds_alternative<Paletted>(shape);
  const Image streamedShape = paletted ? Image{png.IndexedShape()} : Image{shape};
  PngRowReader reader(png);
  Resampled::Kind kind;
  const unsigned workers = streamsInflate ? ResampleWorkersBehind(png, paletted) : 0;
  const std::unique_ptr<StreamedResample> resample = StartResample(
      streamedShape, {&reader, prepared.ahead.get()}, targetWidth, targetHeight, kind, workers);
  if (resample == nullptr) return Prepared::kFailed;
  const char* error = MakeRows(png, paletted, streamsInflate, *resample);
  prepared.resampled = resample->Finish(error == nullptr);
  if (error == kStreamGivenBack && !wholeFile) return Prepared::kNeedsWholeFile;
  return prepared.resampled.kind == Resampled::Kind::kNewImage ? Prepared::kDone
                                                               : Prepared::kFailed;
}

// The file's bytes decoded whole or row by row.
bool PreparePng(std::vector<uint8_t>&& bytes, File& input, uint32_t targetWidth,
                uint32_t targetHeight, PreparedPng& prepared) {
  // The file can be read again, so the inflate may give its memory back.
  PngRows::Reread reread = [&input](std::vector<uint8_t>& file) {
    return input.Rewind() && input.ReadToEnd(file);
  };
  Result<PngRows> opened = PngRows::Open(std::move(bytes), std::move(reread));
  if (!opened) return false;
  return PrepareRows(opened.value(), true, targetWidth, targetHeight, prepared) ==
         Prepared::kDone;
}

// A large file whose rows can be made is read as the inflate needs it;
// otherwise, or when our inflate cannot vouch for its stream, read whole.
bool PrepareFromFile(File& input, uint64_t size, uint32_t targetWidth, uint32_t targetHeight,
                     PreparedPng& prepared) {
  {
    Result<PngRows> opened = PngRows::OpenFile(input, size);
    if (!opened) return false;
    switch (PrepareRows(opened.value(), false, targetWidth, targetHeight, prepared)) {
      case Prepared::kDone:
        return true;
      case Prepared::kFailed:
        return false;
      case Prepared::kNeedsWholeFile:
        break;
    }
  }
  prepared = PreparedPng{};
  std::vector<uint8_t> bytes;
  if (!input.Rewind() || !input.ReadToEnd(bytes)) return false;
  return PreparePng(std::move(bytes), input, targetWidth, targetHeight, prepared);
}

}  // namespace

bool ResizePng(std::vector<uint8_t>&& file, File& input, uint32_t targetWidth,
               uint32_t targetHeight, const SinkOpener& open) {
  PreparedPng prepared;
  uint64_t size = 0;
  const bool prepared_ok =
      file.empty() && input.RegularSize(size)
          ? PrepareFromFile(input, size, targetWidth, targetHeight, prepared)
          : PreparePng(std::move(file), input, targetWidth, targetHeight, prepared);
  if (!prepared_ok) return false;
  ByteSink* sink = open();
  return sink != nullptr && EncodePng(prepared.ToEncode(), *sink, prepared.ahead.get());
}

}  // namespace r1k
