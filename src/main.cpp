// resize1000: resamples one PNG or JPEG image to 1000 pixels wide with a
// Lanczos-3 filter and writes it, in the same format, into a directory under
// a name made of the current Unix seconds. Prints the written path, or an
// empty line when nothing was written.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/detect/detect.h"
#include "platform/image/image.h"
#include "platform/image/result.h"
#include "platform/jpeg/jpeg_decoder.h"
#include "platform/jpeg/jpeg_encoder.h"
#include "platform/deflate/deflate_memory.h"
#include "platform/png/png_deflate_ahead.h"
#include "platform/png/png_decoder.h"
#include "platform/png/png_encoder.h"
#include "platform/resample/resample.h"
#include "platform/system/byte_sink.h"
#include "platform/system/clock.h"
#include "platform/system/file.h"
#include "platform/system/malloc_arenas.h"
#include "platform/system/memory.h"
#include "platform/system/parallel.h"
#include "platform/system/path.h"
#include "platform/system/process.h"
#include "platform/system/process_guard.h"

namespace {

constexpr uint32_t kTargetWidth = 1000;
constexpr uint32_t kTargetHeight = 0;  // in proportion to the source
constexpr size_t kWorkersWorthwhileBytes = size_t{16} << 10;

// Everything one run learns about its image; each step fills its own fields.
struct FileMessage {
  std::string BaseDir;        // input path up to and including its last "/"
  std::string InputFilePath;  // first argument, unchanged
  std::string OutPath;        // second argument, unchanged
  std::string OutFilePath;    // full output path; empty when unsupported
  std::string FileType;       // detected media type; empty when detection failed
};

// What decoding and resampling leave for the encoder: the resampled image,
// or (when the resampler yields the source itself) the decoded image, or
// a resample whose second pass the encoder runs line by line as it reads;
// for a PNG, perhaps part of its image data compressed while it was made.
struct Prepared {
  r1k::Result<r1k::Image> decoded = r1k::Error{"not decoded"};
  r1k::Resampled resampled;
  std::unique_ptr<r1k::FedResample> lines;
  std::unique_ptr<r1k::PngDeflateAhead> ahead;

  const r1k::Image& ToEncode() const {
    return resampled.kind == r1k::Resampled::Kind::kSource ? decoded.value() : resampled.image;
  }
};

// Resamples a wholly decoded image; false on any failure.
bool ResampleDecoded(r1k::Result<r1k::Image>&& decoded, Prepared& prepared) {
  if (!decoded) return false;
  prepared.decoded = std::move(decoded);
  prepared.resampled =
      r1k::ResampleLanczos3(prepared.decoded.value(), kTargetWidth, kTargetHeight);
  return prepared.resampled.kind != r1k::Resampled::Kind::kTooLarge;
}

// A grey or YCbCr JPEG is decoded straight into the resampler's first pass,
// block row by block row, so that its planes are never held, and the
// encoder runs the second pass for the lines it codes, so that the result
// is never held either; the bytes are the same. Other JPEGs, and those the
// resampler keeps as they are, are decoded whole.
bool PrepareJpeg(std::vector<uint8_t>&& bytes, r1k::File&, Prepared& prepared) {
  std::unique_ptr<r1k::FedResample> fed;
  auto open = [&fed](const r1k::Image& shape) -> r1k::PlaneRowSink* {
    r1k::Resampled::Kind kind;
    fed = r1k::StartFedResample(shape, kTargetWidth, kTargetHeight, kind);
    return fed.get();
  };
  bool streamed = false;
  r1k::Result<r1k::Image> decoded = r1k::DecodeJpegStreamed(bytes, open, streamed);
  if (!streamed) return ResampleDecoded(std::move(decoded), prepared);
  if (!fed->FinishAsLines()) return false;
  prepared.lines = std::move(fed);
  return true;
}

// The JPEG encoder makes the output file itself once it has begun coding.
bool EncodePreparedJpeg(const Prepared& prepared, const r1k::SinkOpener& open) {
  if (prepared.lines) return r1k::EncodeJpegLines(*prepared.lines, open);
  return r1k::EncodeJpeg(prepared.ToEncode(), open);
}

// A non-interlaced PNG whose layout the resampler streams is inflated, then
// unfiltered on a thread of its own while the resampler's workers convert
// and filter the rows made so far, so that the full-size image is never
// held, and the inflated data behind them are given back; the result is
// the same. Where it pays, the inflate itself runs beside the unfiltering,
// on one more thread, rather than before it. A paletted PNG goes the same
// way, the workers looking its indices up. Meanwhile, workers with nothing
// to do compress the result's first rows for the output. Interlaced images
// and images the resampler yields unchanged are decoded whole.
bool PreparePng(std::vector<uint8_t>&& bytes, r1k::File& input, Prepared& prepared) {
  // The file can be read again, so the inflate may give its memory back.
  r1k::PngRows::Reread reread = [&input](std::vector<uint8_t>& file) {
    return input.Rewind() && input.ReadToEnd(file);
  };
  r1k::Result<r1k::PngRows> opened = r1k::PngRows::Open(std::move(bytes), std::move(reread));
  if (!opened) return false;
  r1k::PngRows& png = opened.value();
  const r1k::Image& shape = png.Shape();
  const bool paletted = std::holds_alternative<r1k::Paletted>(shape);
  if (!png.GivesRows() || !(paletted || r1k::StreamsLayoutOf(shape)) ||
      r1k::ResampleKeepsSource(shape, kTargetWidth, kTargetHeight)) {
    return ResampleDecoded(png.Whole(), prepared);
  }
  // The same bound as for an image decoded whole, though this one never is.
  const uint64_t decodedBytes = r1k::SaturatingMul(
      r1k::SaturatingMul(r1k::WidthOf(shape), r1k::HeightOf(shape)), r1k::BytesPerPixel(shape));
  if (!r1k::AllocationFits(decodedBytes)) return false;
  // Where that pays (few processors, large and well compressed image data),
  // the image data are inflated on a thread of their own from here on, while
  // the resampler sets up, and unfiltered behind the inflate.
  const bool streamsInflate = png.StreamsInflate();
  if (streamsInflate && png.StartInflate() != nullptr) return false;
  // Otherwise they are inflated first: a large stream is inflated on the
  // shared workers, which the resampler holds once it has begun.
  if (!streamsInflate && png.Inflate() != nullptr) return false;
  // An opaque source gives an opaque result, so its output format is known.
  prepared.ahead = std::make_unique<r1k::PngDeflateAhead>(png.Opaque());
  if (paletted) {
    const r1k::IndexedRows rows{
        [&png, streamsInflate](const std::function<void(uint32_t)>& ready) {
          if (streamsInflate) return png.InflateMakingIndexRows(ready) == nullptr;
          return png.MakeIndexRows(ready);
        },
        [&png](uint32_t y) { return png.IndexRow(y); }, prepared.ahead.get()};
    prepared.resampled =
        r1k::ResampleLanczos3Indexed(png.IndexedShape(), kTargetWidth, kTargetHeight, rows);
    return prepared.resampled.kind == r1k::Resampled::Kind::kNewImage;
  }
  const r1k::ReadyRows rows{
      [&png, streamsInflate](const std::function<void(uint32_t)>& ready) {
        if (streamsInflate) return png.InflateMakingRows(ready) == nullptr;
        return png.MakeRows(ready);
      },
      [&png](uint32_t y, void* out) { png.ConvertRow(y, out); },
      [&png](uint32_t rows) { png.ReleaseRowsBefore(rows); }, prepared.ahead.get()};
  prepared.resampled = r1k::ResampleLanczos3Ready(shape, kTargetWidth, kTargetHeight, rows);
  return prepared.resampled.kind == r1k::Resampled::Kind::kNewImage;
}

bool EncodePreparedPng(const Prepared& prepared, const r1k::SinkOpener& open) {
  r1k::ByteSink* sink = open();
  return sink != nullptr && r1k::EncodePng(prepared.ToEncode(), *sink, prepared.ahead.get());
}

// The steps of one supported media type; `prepare` takes the whole file's
// bytes over (the open file is there to read them again).
struct Codec {
  const char* mediaType;
  const char* extension;
  bool (*prepare)(std::vector<uint8_t>&& bytes, r1k::File& input, Prepared& prepared);
  // Makes the output through `open` and writes the image into it.
  bool (*encode)(const Prepared& prepared, const r1k::SinkOpener& open);
};

constexpr Codec kCodecs[] = {
    {"image/png", ".png", PreparePng, EncodePreparedPng},
    {"image/jpeg", ".jpg", PrepareJpeg, EncodePreparedJpeg},
};

// The codec selected by an exact, case-sensitive match of the media type.
const Codec* CodecFor(const std::string& fileType) {
  for (const Codec& codec : kCodecs) {
    if (fileType == codec.mediaType) return &codec;
  }
  return nullptr;
}

// Asks the detector for the input's media type. Its failures to open or
// read the file end the process there; any other error leaves FileType empty.
void GetFileType(FileMessage& fileMessage) {
  r1k::Result<std::string> detected = r1k::DetectImageType(fileMessage.InputFilePath);
  if (detected) fileMessage.FileType = detected.take();
}

// Names the output by the current Unix seconds and the format's extension.
void GetOutFileName(FileMessage& fileMessage) {
  const std::string crutime = std::to_string(r1k::UnixSeconds());
  const Codec* codec = CodecFor(fileMessage.FileType);
  if (codec == nullptr) return;
  const std::string name = crutime + codec->extension;
  fileMessage.OutFilePath = r1k::JoinPath(fileMessage.OutPath, name);
}

// Decodes, resamples to 1000 pixels wide and re-encodes. Yields the written
// path, or the empty text on any failure. The output file is created only
// once decoding and resampling have succeeded (for a JPEG, whose encoder
// runs the resampler's second pass, once everything before it has).
std::string ResizePic(const FileMessage& fileMessage) {
  int error = 0;
  r1k::File input = r1k::File::OpenForReading(fileMessage.InputFilePath, &error);
  if (!input.valid()) return "";
  const Codec* codec = CodecFor(fileMessage.FileType);
  if (codec == nullptr) return "";

  Prepared prepared;
  {
    std::vector<uint8_t> bytes;
    if (!input.ReadToEnd(bytes)) return "";
    // An image in a file of this size is worth the threads of every core;
    // they start now, while the file is parsed, rather than when the
    // first parallel step needs them.
    if (bytes.size() >= kWorkersWorthwhileBytes) r1k::PrestartWorkers();
    if (!codec->prepare(std::move(bytes), input, prepared)) return "";
  }

  // Declared after the input, so it is closed first.
  r1k::File output;
  std::optional<r1k::FileSink> sink;
  const r1k::SinkOpener open = [&]() -> r1k::ByteSink* {
    output = r1k::File::CreateForWriting(fileMessage.OutFilePath, &error);
    if (!output.valid()) return nullptr;
    return &sink.emplace(output);
  };
  if (!codec->encode(prepared, open)) return "";
  return fileMessage.OutFilePath;
}

}  // namespace

int main(int argc, char** argv) {
  r1k::GuardStandardStreams();
  r1k::LimitMallocArenas();
  r1k::AllocateDeflateStateAsBlocks();
  const std::vector<std::string> argsList(argv, argv + argc);
  if (argsList.size() < 3) {
    r1k::WriteStandardOutput("\n");
    return 0;
  }

  FileMessage fileMessage;
  fileMessage.InputFilePath = argsList[1];
  fileMessage.OutPath = argsList[2];
  const size_t lastSlash = fileMessage.InputFilePath.rfind('/');
  if (lastSlash != std::string::npos) {
    fileMessage.BaseDir = fileMessage.InputFilePath.substr(0, lastSlash + 1);
  }

  GetFileType(fileMessage);
  GetOutFileName(fileMessage);
  const std::string newPath = ResizePic(fileMessage);
  r1k::WriteStandardOutput(newPath + "\n");
  return 0;
}
