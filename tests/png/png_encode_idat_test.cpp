// The zlib stream and its IDAT chunks: cutting into 32768-byte pieces, and
// the stream compressed in parallel pieces, which must stay one valid zlib
// stream whatever the number of workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "platform/png/png_chunk_writer.h"
#include "platform/deflate/zlib_stream.h"
#include "platform/deflate/deflate_pieces.h"
#include "platform/png/png_encoder.h"
#include "png/png_encode_support.h"

namespace r1k {
namespace {

using test::RawChunk;
using test::SplitChunks;

std::vector<size_t> IdatSizes(const std::vector<RawChunk>& chunks) {
  std::vector<size_t> sizes;
  for (const RawChunk& c : chunks) {
    if (c.type == "IDAT") sizes.push_back(c.data.size());
  }
  return sizes;
}

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = uint8_t(seed >> 24);
  }
  return bytes;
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

// A stream made by writing input in slices of writeSize bytes.
std::vector<uint8_t> Compress(ZlibStream& z, MemorySink& sink,
                              const std::vector<uint8_t>& input, size_t writeSize) {
  for (size_t pos = 0; pos < input.size(); pos += writeSize) {
    EXPECT_TRUE(z.Write(input.data() + pos, std::min(writeSize, input.size() - pos)));
  }
  EXPECT_TRUE(z.Finish());
  return sink.bytes;
}

// Something deflate can work on: words from a small vocabulary.
std::vector<uint8_t> Text(size_t n) {
  static const char* kWords[] = {"lanczos ", "kernel ", "pixel ", "row ", "alpha ", "zlib "};
  std::vector<uint8_t> text;
  uint32_t seed = 99;
  while (text.size() < n) {
    seed = seed * 1664525u + 1013904223u;
    const char* w = kWords[(seed >> 24) % 6];
    text.insert(text.end(), w, w + std::strlen(w));
    if ((seed & 0xF00) == 0) text.push_back(uint8_t(seed >> 16));
  }
  text.resize(n);
  return text;
}

// Text and noise in turns of varying length: pieces of several blocks, some
// of them stored, so that every way a piece can end is spliced.
std::vector<uint8_t> Mixed(size_t n) {
  std::vector<uint8_t> out;
  const std::vector<uint8_t> text = Text(n), noise = Noise(n, 3);
  for (size_t run = 0; out.size() < n; ++run) {
    const size_t len = std::min(n - out.size(), 3000 + run * 7919 % 20000);
    const std::vector<uint8_t>& from = run % 2 == 0 ? text : noise;
    out.insert(out.end(), from.begin() + out.size(), from.begin() + out.size() + len);
  }
  return out;
}

TEST(PngEncodeIdatTest, PiecewiseStreamIsOneValidZlibStreamWhateverTheWorkers) {
  constexpr size_t kPiece = PiecewiseZlibStream::kPieceSize;
  constexpr size_t kRound = kPiece * 64;  // a write of many pieces
  for (size_t size : {size_t{0}, size_t{1}, kPiece, kPiece + 1, kRound, kRound + 12345,
                      2 * kRound + 5})
  for (bool mixed : {false, true}) {
    SCOPED_TRACE(size);
    SCOPED_TRACE(mixed ? "text and noise" : "text");
    const std::vector<uint8_t> input = mixed ? Mixed(size) : Text(size);
    MemorySink oneSink, manySink, slicedSink, toldSink, toldSlicedSink;
    PiecewiseZlibStream one(oneSink, 1), many(manySink, 0), sliced(slicedSink, 3);
    // Told the total, the last write compresses the last piece too.
    PiecewiseZlibStream told(toldSink, 0, input.size());
    PiecewiseZlibStream toldSliced(toldSlicedSink, 2, input.size());
    const std::vector<uint8_t> stream = Compress(one, oneSink, input, kRound + 7);
    EXPECT_EQ(Compress(many, manySink, input, kRound), stream);
    EXPECT_EQ(Compress(sliced, slicedSink, input, 100003), stream);
    EXPECT_EQ(Compress(told, toldSink, input, kRound), stream);
    EXPECT_EQ(Compress(toldSliced, toldSlicedSink, input, kPiece), stream);
    // The input filled piece by piece by the stream itself, told its total
    // or not, and through the base class's stretches of a megabyte.
    const ZlibStream::Fill fill = [&](uint64_t offset, size_t n, uint8_t* out) {
      std::memcpy(out, input.data() + offset, n);
    };
    MemorySink filledSink, filledToldSink;
    PiecewiseZlibStream filled(filledSink, 0), filledTold(filledToldSink, 3, input.size());
    EXPECT_TRUE(filled.WriteFilled(input.size(), fill));
    EXPECT_TRUE(filled.Finish());
    EXPECT_EQ(filledSink.bytes, stream);
    EXPECT_TRUE(filledTold.WriteFilled(input.size(), fill));
    EXPECT_TRUE(filledTold.Finish());
    EXPECT_EQ(filledToldSink.bytes, stream);
    MemorySink singleSink, singleFilledSink;
    SingleZlibStream single(singleSink), singleFilled(singleFilledSink);
    EXPECT_TRUE(singleFilled.WriteFilled(input.size(), fill));
    EXPECT_TRUE(singleFilled.Finish());
    EXPECT_EQ(singleFilledSink.bytes, Compress(single, singleSink, input, kRound));
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(stream[0], 0x78);
    EXPECT_EQ(stream[1], 0x9C);
    std::vector<uint8_t> inflated;
    EXPECT_TRUE(test::Inflate(stream, inflated));  // checks the Adler-32 too
    EXPECT_EQ(inflated, input);
  }
}

TEST(PngEncodeIdatTest, PiecewiseStreamRefusesMoreThanItsTotal) {
  const std::vector<uint8_t> input = Text(100000);
  MemorySink sink;
  PiecewiseZlibStream told(sink, 0, input.size() - 1);
  EXPECT_TRUE(told.Write(input.data(), input.size() - 1));
  EXPECT_FALSE(told.Write(input.data(), 1));
  EXPECT_FALSE(told.Finish());
  // Nor in the middle of a write.
  MemorySink other;
  PiecewiseZlibStream shorter(other, 0, 1000);
  EXPECT_FALSE(shorter.Write(input.data(), 1001));
  EXPECT_FALSE(shorter.Finish());
  // Filled, the input must be the whole of what was announced, and the
  // stream must not have taken any before.
  const ZlibStream::Fill fill = [&](uint64_t offset, size_t n, uint8_t* out) {
    std::memcpy(out, input.data() + offset, n);
  };
  MemorySink wrongTotal, afterWrite;
  PiecewiseZlibStream announced(wrongTotal, 0, 1000);
  EXPECT_FALSE(announced.WriteFilled(999, fill));
  PiecewiseZlibStream begun(afterWrite, 0);
  EXPECT_TRUE(begun.Write(input.data(), 10));
  EXPECT_FALSE(begun.WriteFilled(100, fill));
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
