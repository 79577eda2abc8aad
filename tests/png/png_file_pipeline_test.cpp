// A PNG read as its inflate needs it (ResizePng given no bytes, reading the
// file itself through PngRows::OpenFile) against the same file read whole:
// the same output bytes or the same failure, and on failure no output asked
// for, whatever is wrong with the file and wherever it lies (a CRC or chunk
// error found after rows were already resampled included); and a file cut
// short while it is read fails, without a crash.
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "deflate/odd_streams.h"
#include "platform/png/png_decoder.h"
#include "platform/png/png_pipeline.h"
#include "platform/system/byte_sink.h"
#include "platform/system/file.h"
#include "png_decode_builder.h"
#include "support/temp_dir.h"

namespace r1k {
namespace {

using namespace png_test;
using test::TempDir;
using test::WriteFileBytes;

constexpr uint32_t kWidth = 1500, kHeight = 1200;
constexpr size_t kRowBytes = size_t{kWidth} * 3;
constexpr size_t kIdatBytes = 8192;

// An 8-bit RGB picture with noise, so that its stream runs to a few MiB.
Bytes ImageData() {
  auto sample = [](uint32_t x, uint32_t y, uint32_t ch) {
    const uint32_t noise = (x * 2654435761u ^ y * 40503u ^ ch * 977u) >> 26;
    return (x * x / 7 + y * 13 + ch * 101 + x * y / 5 + noise) % 256;
  };
  return Refiltered(Scanlines(kWidth, kHeight, 8, 2, false, sample), kRowBytes, kHeight, 3);
}

// The stream cut into IDAT chunks of 8 KiB, as libpng writes them.
std::vector<Bytes> IdatChunks(const Bytes& stream) {
  std::vector<Bytes> chunks;
  for (size_t at = 0; at < stream.size(); at += kIdatBytes) {
    chunks.push_back(Chunk("IDAT", Slice(stream, at, std::min(stream.size(), at + kIdatBytes))));
  }
  return chunks;
}

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes FileOf(const Bytes& stream, const std::vector<Bytes>& before = {},
             const std::vector<Bytes>& after = {Iend()}) {
  std::vector<Bytes> parts = {Ihdr(kWidth, kHeight, 8, 2)};
  parts.insert(parts.end(), before.begin(), before.end());
  for (Bytes& c : IdatChunks(stream)) parts.push_back(std::move(c));
  parts.insert(parts.end(), after.begin(), after.end());
  return Join(parts);
}

struct Outcome {
  bool ok = false;
  bool opened = false;  // the sink was asked for
  Bytes out;
};

Outcome Resize(const std::string& path, bool readWhole) {
  int error = 0;
  File input = File::OpenForReading(path, &error);
  EXPECT_TRUE(input.valid());
  std::vector<uint8_t> bytes;
  if (readWhole) {
    EXPECT_TRUE(input.ReadToEnd(bytes));
  }
  Outcome o;
  MemorySink sink;
  o.ok = ResizePng(std::move(bytes), input, 1000, 0, [&]() -> ByteSink* {
    o.opened = true;
    return &sink;
  });
  o.out = std::move(sink.bytes);
  return o;
}

// The byte at `at` of the file changed, and the CRC of the chunk that holds
// it made right again when `fixCrc`.
Bytes Changed(Bytes file, size_t at, bool fixCrc) {
  file[at] ^= 0x5A;
  if (!fixCrc) return file;
  size_t pos = 8;
  for (;;) {
    const uint32_t length = uint32_t{file[pos]} << 24 | file[pos + 1] << 16 | file[pos + 2] << 8 |
                            file[pos + 3];
    if (at < pos + 12 + length) {
      const uint32_t crc = static_cast<uint32_t>(crc32(0, file.data() + pos + 4, length + 4));
      StoreBigEndian32(file.data() + pos + 8 + length, crc);
      return file;
    }
    pos += 12 + length;
  }
}

TEST(PngFilePipeline, VerdictsAndBytesAsWhenReadWhole) {
  const Bytes stream = Zlib(ImageData());
  ASSERT_GT(stream.size(), size_t{2} << 20);
  const Bytes good = FileOf(stream);
  const size_t lateIdat = good.size() - 3 * kIdatBytes;  // inside one of the last payloads
  Bytes cut = good;
  cut.resize(good.size() / 2);
  Bytes noIend = good;
  noIend.resize(good.size() - 12);
  const Bytes oneIdat = Join({Ihdr(kWidth, kHeight, 8, 2), Chunk("IDAT", stream), Iend()});
  Bytes afterIend = good;
  afterIend.insert(afterIend.end(), 100, 0xEE);
  const struct {
    const char* name;
    Bytes file;
    bool ok;
  } cases[] = {
      {"good", good, true},
      {"text before and after the image data", FileOf(stream, {Chunk("tEXt", Bytes(40, 'a'))},
                                                      {Chunk("tEXt", Bytes(40, 'b')), Iend()}),
       true},
      {"bytes after IEND", afterIend, true},
      {"one IDAT chunk, read in pieces", oneIdat, true},
      {"one IDAT chunk, its CRC wrong", Changed(oneIdat, oneIdat.size() / 3, false), false},
      {"a late IDAT payload's CRC wrong", Changed(good, lateIdat, false), false},
      {"a late IDAT payload damaged, its CRC right", Changed(good, lateIdat, true), false},
      {"IEND's CRC wrong", Changed(good, good.size() - 1, false), false},
      {"a later IDAT run's CRC wrong",
       Changed(FileOf(stream, {}, {Chunk("tEXt", Bytes(8, 'c')), Chunk("IDAT", Bytes(500, 1)), Iend()}),
               good.size() - 12 + 20 + 100, false),
       false},
      {"PLTE after the image data", FileOf(stream, {}, {Chunk("PLTE", Bytes(9, 1)), Iend()}), false},
      {"cut inside the image data", cut, false},
      {"no IEND", noIend, false},
      {"a stream only libdeflate inflates", FileOf(deflate_test::StreamOurDecoderRefuses(
                                                ImageData(), ImageData().size() * 3 / 4)),
       true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "in.png";
    WriteFileBytes(path, c.file);
    const Outcome whole = Resize(path, true);
    const Outcome streamed = Resize(path, false);
    EXPECT_EQ(whole.ok, c.ok);
    EXPECT_EQ(streamed.ok, whole.ok);
    EXPECT_EQ(streamed.opened, streamed.ok) << "the output is asked for only after success";
    EXPECT_TRUE(streamed.out == whole.out);
  }
}

// The file cut short after its chunks were walked: the payloads no longer
// there fail the rows, and nothing crashes.
TEST(PngFilePipeline, FileCutWhileReadFails) {
  const Bytes file = FileOf(Zlib(ImageData()));
  TempDir dir;
  const std::string path = dir / "in.png";
  WriteFileBytes(path, file);
  int error = 0;
  File input = File::OpenForReading(path, &error);
  ASSERT_TRUE(input.valid());
  Result<PngRows> opened = PngRows::OpenFile(input, file.size());
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(file.size() / 3)), 0);
  PngRows& png = opened.value();
  ASSERT_TRUE(png.StreamsInflate());
  uint32_t announced = 0;
  const char* failed = png.InflateMakingRows([&](uint32_t rows) { announced = rows; });
  ASSERT_NE(failed, nullptr);
  EXPECT_LT(announced, kHeight);
}

}  // namespace
}  // namespace r1k
