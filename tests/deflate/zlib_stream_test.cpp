// The zlib streams (RFC 1950) the encoder side makes: the piecewise stream
// gives the same bytes whatever the workers and however the input comes
// (written in slices, told its total or not, filled by the stream itself),
// always one valid stream of that input; zlib's own stream is compress2 at
// level 6; the choice between them depends on the input's size alone.
#include "platform/deflate/zlib_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/deflate/deflate_pieces.h"
#include "deflate/zlib_checks.h"
#include "platform/system/byte_sink.h"

namespace r1k {
namespace {

using test::Inflate;
using test::Noise;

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

TEST(ZlibStream, PiecewiseIsOneValidZlibStreamWhateverTheWorkersAndWrites) {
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
    EXPECT_TRUE(Inflate(stream, inflated));  // checks the Adler-32 too
    EXPECT_EQ(inflated, input);
  }
}

TEST(ZlibStream, PiecewiseRefusesMoreThanItsTotal) {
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

// Up to the threshold the stream is zlib's own, byte for byte compress2 at
// level 6; above it, the piecewise stream's bytes, on any machine.
TEST(ZlibStream, MadeByZlibUpToTheThresholdAndInPiecesAbove) {
  for (uint64_t size : {uint64_t{0}, uint64_t{1000}, kParallelDeflateThreshold,
                        kParallelDeflateThreshold + 1}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> input = Mixed(static_cast<size_t>(size));
    MemorySink sink;
    const std::unique_ptr<ZlibStream> made = MakeZlibStream(sink, size);
    ASSERT_TRUE(made->Write(input.data(), input.size()));
    ASSERT_TRUE(made->Finish());
    std::vector<uint8_t> reference;
    if (size <= kParallelDeflateThreshold) {
      uLongf room = compressBound(input.size());
      reference.resize(room);
      ASSERT_EQ(compress2(reference.data(), &room, input.data(), input.size(), 6), Z_OK);
      reference.resize(room);
    } else {
      MemorySink pieces;
      PiecewiseZlibStream piecewise(pieces, 1);
      reference = Compress(piecewise, pieces, input, input.size());
    }
    EXPECT_EQ(sink.bytes, reference);
  }
}

}  // namespace
}  // namespace r1k
