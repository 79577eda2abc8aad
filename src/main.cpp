// resize1000: resamples one PNG or JPEG image to 1000 pixels wide with a
// Lanczos-3 filter and writes it, in the same format, into a directory under
// a name made of the current Unix seconds. Prints the written path, or an
// empty line when nothing was written.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/detect/detect.h"
#include "platform/jpeg/jpeg_pipeline.h"
#include "platform/deflate/deflate_memory.h"
#include "platform/png/png_pipeline.h"
#include "platform/system/byte_sink.h"
#include "platform/system/clock.h"
#include "platform/system/file.h"
#include "platform/system/malloc_arenas.h"
#include "platform/system/parallel.h"
#include "platform/system/path.h"
#include "platform/system/process.h"
#include "platform/system/process_guard.h"

namespace {

constexpr uint32_t kTargetWidth = 1000;
constexpr uint32_t kTargetHeight = 0;  // in proportion to the source
constexpr size_t kWorkersWorthwhileBytes = size_t{16} << 10;
// Below this many bytes a file starts one worker ahead, which finds out
// whether huge pages are cheap; a parallel step starts the others it takes.
// For the 640 x 480 JPEG (88 KB) the seven workers started ahead took more
// processor time than they gave back: 6.5 ms on all cores against 5.4 ms on
// one, 3.7 ms of wall time; with one, 5.8 ms and 3.3 ms. Files of 40 to 190
// KB holding 2 to 9 MP PNGs took the same time either way.
constexpr size_t kEveryWorkerAheadBytes = size_t{256} << 10;

// The workers to start ahead for a file of this size.
unsigned WorkersAheadFor(uint64_t bytes) {
  return bytes >= kEveryWorkerAheadBytes ? UINT_MAX : 1;
}

// Everything one run learns about its image; each step fills its own fields.
struct FileMessage {
  std::string BaseDir;        // input path up to and including its last "/"
  std::string InputFilePath;  // first argument, unchanged
  std::string OutPath;        // second argument, unchanged
  std::string OutFilePath;    // full output path; empty when unsupported
  std::string FileType;       // detected media type; empty when detection failed
};

// The pipeline of one supported media type: it takes the whole file's bytes
// over (the open file is there to read them again), decodes, resamples and
// encodes, making the output through `open` once the image can be written.
// A regular file of `readsItselfFrom` bytes or more is handed over unread
// (no bytes), for the pipeline to read as it needs them.
struct Codec {
  const char* mediaType;
  const char* extension;
  uint64_t readsItselfFrom;
  bool (*resize)(std::vector<uint8_t>&& bytes, r1k::File& input, uint32_t targetWidth,
                 uint32_t targetHeight, const r1k::SinkOpener& open);
};

constexpr Codec kCodecs[] = {
    {"image/png", ".png", r1k::kPngStreamsFileBytes, r1k::ResizePng},
    {"image/jpeg", ".jpg", UINT64_MAX, r1k::ResizeJpeg},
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
// once decoding and resampling have succeeded.
std::string ResizePic(const FileMessage& fileMessage) {
  int error = 0;
  r1k::File input = r1k::File::OpenForReading(fileMessage.InputFilePath, &error);
  if (!input.valid()) return "";
  const Codec* codec = CodecFor(fileMessage.FileType);
  if (codec == nullptr) return "";

  // A large file the codec reads itself, as it needs the bytes; any other
  // is read whole first.
  uint64_t size = 0;
  const bool codecReads = input.RegularSize(size) && size >= codec->readsItselfFrom;
  // An image in a file of this size is worth threads; they start now, while
  // the file is read and parsed, rather than when the first parallel step
  // needs them (all of them only for a file of kEveryWorkerAheadBytes).
  const bool workersStarted = size >= kWorkersWorthwhileBytes;
  if (workersStarted) r1k::PrestartWorkers(WorkersAheadFor(size));
  std::vector<uint8_t> bytes;
  if (!codecReads && !input.ReadToEnd(bytes)) return "";
  if (!workersStarted && bytes.size() >= kWorkersWorthwhileBytes) {
    r1k::PrestartWorkers(WorkersAheadFor(bytes.size()));
  }

  // Declared after the input, so it is closed first.
  r1k::File output;
  std::optional<r1k::FileSink> sink;
  const r1k::SinkOpener open = [&]() -> r1k::ByteSink* {
    output = r1k::File::CreateForWriting(fileMessage.OutFilePath, &error);
    if (!output.valid()) return nullptr;
    return &sink.emplace(output);
  };
  if (!codec->resize(std::move(bytes), input, kTargetWidth, kTargetHeight, open)) return "";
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
