// The zlib stream and its IDAT chunks: cutting into 32768-byte pieces, a
// small image's stream made by zlib itself, and a large one's in parallel
// pieces, cut into full chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/deflate/zlib_stream.h"
#include "platform/png/png_chunk_writer.h"
#include "platform/png/png_encoder.h"
#include "png/png_encode_support.h"

namespace r1k {
namespace {

using test::Noise;
using test::RawChunk;
using test::SplitChunks;

std::vector<size_t> IdatSizes(const std::vector<RawChunk>& chunks) {
  std::vector<size_t> sizes;
  for (const RawChunk& c : chunks) {
    if (c.type == "IDAT") sizes.push_back(c.data.size());
  }
  return sizes;
}

TEST(PngEncodeIdatTest, StreamIsCutIntoFullPiecesAndTheRest) {
  struct Case {
    size_t total, writeSize;
    std::vector<size_t> idats;
  };
  const std::vector<Case> cases = {
      {0, 1, {}},
      {1, 1, {1}},
      {32767, 1000, {32767}},
      {32768, 32768, {32768}},
      {32768, 5, {32768}},
      {32769, 32769, {32768, 1}},
      {65536, 40000, {32768, 32768}},
      {100000, 777, {32768, 32768, 32768, 1696}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    MemorySink sink;
    PngChunkWriter chunks(sink);
    ASSERT_TRUE(chunks.WriteSignature());
    PngIdatWriter idat(chunks);
    const std::vector<uint8_t> stream = Noise(c.total, 3);
    for (size_t pos = 0; pos < c.total; pos += c.writeSize) {
      ASSERT_TRUE(idat.Write(stream.data() + pos, std::min(c.writeSize, c.total - pos)));
    }
    ASSERT_TRUE(idat.Finish());
    const std::vector<RawChunk> written = SplitChunks(sink.bytes);
    EXPECT_EQ(IdatSizes(written), c.idats);
    EXPECT_EQ(test::JoinIdat(written), stream);
  }
}

TEST(PngEncodeIdatTest, EncodedStreamOfExactlyOneBufferIsOneIdat) {
  // Noise hardly compresses, so one more pixel makes the stream about one
  // byte longer: among these widths some give exactly 32768 and 32769 bytes.
  std::map<size_t, std::vector<size_t>> idatsByStreamSize;
  const std::vector<uint8_t> noise = Noise(33000, 11);
  for (uint32_t width = 32700; width < 32800; ++width) {
    Gray8 image{width, 1, std::vector<uint8_t>(noise.begin(), noise.begin() + width)};
    MemorySink sink;
    ASSERT_TRUE(EncodePng(image, sink));
    const std::vector<RawChunk> chunks = SplitChunks(sink.bytes);
    idatsByStreamSize[test::JoinIdat(chunks).size()] = IdatSizes(chunks);
  }
  ASSERT_TRUE(idatsByStreamSize.count(32768));
  ASSERT_TRUE(idatsByStreamSize.count(32769));
  EXPECT_EQ(idatsByStreamSize[32768], std::vector<size_t>{32768});
  EXPECT_EQ(idatsByStreamSize[32769], (std::vector<size_t>{32768, 1}));
}

TEST(PngEncodeIdatTest, SmallImageStreamIsZlibLevelSixByteForByte) {
  // Below the parallel threshold the stream is zlib's own: the same bytes as
  // compress2 at level 6 (15 window bits, memLevel 8, default strategy).
  Rgba8Premul image{90, 60, Noise(90 * 60 * 4, 21)};
  for (size_t i = 0; i < image.pix.size(); ++i) image.pix[i] = uint8_t(image.pix[i] % 8 + i / 40);
  MemorySink sink;
  ASSERT_TRUE(EncodePng(image, sink));
  const std::vector<uint8_t> stream = test::JoinIdat(SplitChunks(sink.bytes));
  std::vector<uint8_t> scanlines;
  ASSERT_TRUE(test::Inflate(stream, scanlines));
  ASSERT_LT(scanlines.size(), kParallelDeflateThreshold);
  uLongf size = compressBound(scanlines.size());
  std::vector<uint8_t> reference(size);
  ASSERT_EQ(compress2(reference.data(), &size, scanlines.data(), scanlines.size(), 6), Z_OK);
  reference.resize(size);
  EXPECT_EQ(stream, reference);
}

TEST(PngEncodeIdatTest, LargeImageKeepsFullIdatPiecesAndDecodes) {
  // 1200 x 700 RGBA16 with some alpha: over 6 MiB of scanlines, compressed in
  // parallel pieces.
  const uint32_t w = 1200, h = 700;
  Rgba16Straight image{w, h, std::vector<uint16_t>(size_t{w} * h * 4)};
  const std::vector<uint8_t> noise = Noise(image.pix.size(), 5);
  for (size_t i = 0; i < image.pix.size(); ++i) {
    const size_t x = i / 4 % w, y = i / 4 / w;
    image.pix[i] = i % 4 == 3 ? uint16_t(65535 - (x * y) % 300)
                              : uint16_t((x * 40 + y * 25 + i % 4 * 9000) + noise[i] % 16);
  }
  MemorySink sink;
  ASSERT_TRUE(EncodePng(image, sink));
  const std::vector<size_t> idats = IdatSizes(SplitChunks(sink.bytes));
  ASSERT_GT(idats.size(), 2u);
  for (size_t i = 0; i + 1 < idats.size(); ++i) ASSERT_EQ(idats[i], 32768u) << i;
  EXPECT_GE(idats.back(), 1u);
  EXPECT_LE(idats.back(), 32768u);
  const test::LibpngImage decoded = test::DecodeWithLibpng(sink.bytes);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.colourType, 6);
  EXPECT_EQ(decoded.bitDepth, 16);
  EXPECT_TRUE(decoded.samples == image.pix);

  // A write failing in the middle of the image data stops everything.
  test::FailingSink failing(5);
  EXPECT_FALSE(EncodePng(image, failing));
  EXPECT_EQ(failing.attempts, 5u);
  EXPECT_TRUE(std::equal(failing.bytes.begin(), failing.bytes.end(), sink.bytes.begin()));
}

}  // namespace
}  // namespace r1k
