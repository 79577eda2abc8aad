// The way of a PNG through the program: decoded into the resampler, and the
// result encoded as a PNG again.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/image/streamed_rows.h"
#include "platform/system/byte_sink.h"
#include "platform/system/file.h"
#include "png_decoder.h"

namespace r1k {

// How the resampler's workers read the rows of a PNG that gives them one by
// one (PngRows::GivesRows) once they are announced: a paletted image's rows
// of indices as they are, any other image's converted to the samples of its
// layout (ConvertRow) or read in place where they are those samples already
// (StoredRow), whose inflated data go back once read.
class PngRowReader final : public RowReader {
 public:
  explicit PngRowReader(PngRows& png);
  const void* ReadRow(uint32_t y, void* buffer) const override;
  void RowsRead(uint32_t rows) override;

 private:
  PngRows& png_;
  bool paletted_;
};

// Decodes the PNG whose bytes `file` holds (`input` is the open file, to
// read them again), resamples it to targetWidth x targetHeight (0: in
// proportion) and writes the result as a PNG into the sink that `open`
// makes. The sink is asked for only once decoding and resampling have
// succeeded. False on any failure. With `file` empty, the pipeline reads
// the file itself, as its inflate needs the bytes (kPngStreamsFileBytes).
// Files of this size or more are better left to the pipeline to read
// (PngRows::OpenFile) than read whole first. Below it the whole image data
// cost about what two rounds of the windowed inflate hold: measured on
// 12-megapixel RGB and RGBA files of 12 and 14 MB, read whole peaked at
// 43 and 57 MiB, read as inflated at 50 and 56 MiB, with 5 % more CPU time;
// the 50 MB 16-bit one peaked at 78 MiB read whole and 70 MiB as inflated.
inline constexpr uint64_t kPngStreamsFileBytes = uint64_t{16} << 20;

bool ResizePng(std::vector<uint8_t>&& file, File& input, uint32_t targetWidth,
               uint32_t targetHeight, const SinkOpener& open);

}  // namespace r1k
