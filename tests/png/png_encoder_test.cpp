// The PNG encoder end to end: colour type, depth and samples per layout as
// libpng reads them back, the chunk sequence, palettes, refusals and failed
// writes.
#include "platform/png/png_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/image/to_rgba16.h"
#include "png/png_encode_support.h"

namespace r1k {
namespace {

using test::DecodeWithLibpng;
using test::RawChunk;
using test::SplitChunks;

// Checked with EXPECT because gtest's ASSERT macros return without a value and so need a void
// function. After a failed encode the caller still gets whatever bytes reached the sink.
std::vector<uint8_t> Encode(const Image& image) {
  MemorySink sink;
  EXPECT_TRUE(EncodePng(image, sink));
  return sink.bytes;
}

// The entry colours are all opaque, so the encoder has no transparency to store. `entries` must
// not be 0 when there are pixels, because the index is taken modulo it, and must not exceed 256 if
// every entry is to fit a byte index. Red and blue wrap past 255, but green falls by one per entry
// and keeps the colours distinct.
Paletted MakePaletted(uint32_t width, uint32_t height, size_t entries) {
  Paletted im{width, height, {}, {}};
  for (size_t i = 0; i < entries; ++i) {
    im.palette.push_back({uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3), 255});
  }
  for (uint32_t i = 0; i < width * height; ++i) im.index.push_back(uint8_t(i * 5 % entries));
  return im;
}

// Widened to 16 bits so that the indices compare directly with the samples DecodeWithLibpng
// returns.
std::vector<uint16_t> IndicesOf(const Paletted& im) {
  return std::vector<uint16_t>(im.index.begin(), im.index.end());
}

// The 16-bit premultiplied R, G, B of every pixel, as the conversion gives it.
std::vector<uint16_t> PremulRgbOf(const Image& image) {
  std::vector<uint16_t> rgb;
  // One row buffer, four values a pixel, overwritten for each y.
  std::vector<uint16_t> row(size_t{WidthOf(image)} * 4);
  for (uint32_t y = 0; y < HeightOf(image); ++y) {
    RowToRgba16Premul(image, y, row.data());
    for (uint32_t x = 0; x < WidthOf(image); ++x) {
      // Alpha, the fourth value, is left out: the file is expected to be colour type 2, which has
      // three samples a pixel.
      rgb.insert(rgb.end(), {row[4 * x], row[4 * x + 1], row[4 * x + 2]});
    }
  }
  return rgb;
}

// Odd sides make the last chroma column and row cover a single luma column and row, so the
// rounding up of the chroma size is exercised too.
YCbCr MakeYCbCr420() {
  // 3 x 3 pixels: 2 x 2 chroma samples.
  return YCbCr{3, 3, ChromaRatio::k420,
               {16, 80, 235, 128, 0, 255, 40, 90, 200},
               {128, 60, 200, 90},
               {128, 240, 30, 160}};
}

// `samples` holds what libpng should return: one value a pixel for colour types 0 and 3, three for
// 2, four for 6. 8-bit values are not scaled up.
struct LayoutCase {
  std::string name;
  Image image;
  int colourType;
  int bitDepth;
  std::vector<uint16_t> samples;
};

std::vector<LayoutCase> LayoutCases() {
  // Bit depth follows the palette size, not the indices in use: the ten pixels of p17 reach only
  // index 15, which would fit 4 bits, yet 17 entries call for depth 8.
  const Paletted p2 = MakePaletted(5, 2, 2), p4 = MakePaletted(5, 2, 4),
                 p10 = MakePaletted(5, 2, 10), p17 = MakePaletted(5, 2, 17);
  // Worked for the second pixel: ink 100 and black 50 give (65535 - 25700) * (65535 - 12850) /
  // 65535 = 32024, ink 0 gives 52685 and ink 255 gives 0.
  const Cmyk8 cmyk{3, 1, {0, 0, 0, 0, 100, 0, 255, 50, 10, 30, 40, 20}};
  // The opaque and alpha variants pin down when alpha is stored: only if some pixel is below full
  // alpha. Straightening truncates: 50 at alpha 100 is 32767, whose high byte is 127, and 1000 at
  // alpha 30000 is 2184. A 16-bit colour above its alpha, such as 40000 over 30000, clamps to
  // 65535.
  return {
      {"Gray8", Gray8{2, 2, {0, 17, 128, 255}}, 0, 8, {0, 17, 128, 255}},
      {"Gray16", Gray16{2, 2, {0, 1, 0x1234, 65535}}, 0, 16, {0, 1, 0x1234, 65535}},
      {"Rgba8PremulOpaque", Rgba8Premul{2, 1, {10, 20, 30, 255, 200, 100, 0, 255}}, 2, 8,
       {10, 20, 30, 200, 100, 0}},
      // Straightened: v * 65535 / a, high byte; 200 above alpha 100 clamps to 255;
      // alpha 0 gives four zeros.
      {"Rgba8PremulAlpha",
       Rgba8Premul{4, 1, {10, 20, 30, 255, 50, 25, 0, 100, 200, 0, 0, 100, 7, 7, 7, 0}}, 6, 8,
       {10, 20, 30, 255, 127, 63, 0, 100, 255, 0, 0, 100, 0, 0, 0, 0}},
      {"Rgba8StraightOpaque", Rgba8Straight{2, 1, {10, 20, 30, 255, 200, 100, 0, 255}}, 2, 8,
       {10, 20, 30, 200, 100, 0}},
      // One pixel a step below full alpha is enough for an alpha channel; the
      // colour of a transparent pixel stays as stored.
      {"Rgba8StraightAlpha", Rgba8Straight{2, 1, {50, 25, 0, 254, 7, 7, 7, 0}}, 6, 8,
       {50, 25, 0, 254, 7, 7, 7, 0}},
      {"Rgba16PremulOpaque", Rgba16Premul{2, 1, {1000, 2000, 65535, 65535, 0, 1, 2, 65535}}, 2,
       16, {1000, 2000, 65535, 0, 1, 2}},
      {"Rgba16PremulAlpha",
       Rgba16Premul{4, 1,
                    {1000, 2000, 3000, 30000, 40000, 0, 30000, 30000, 5, 5, 5, 0, 9, 8, 7,
                     65535}},
       6, 16,
       {2184, 4369, 6553, 30000, 65535, 0, 65535, 30000, 0, 0, 0, 0, 9, 8, 7, 65535}},
      {"Rgba16StraightOpaque", Rgba16Straight{1, 1, {1000, 2000, 3000, 65535}}, 2, 16,
       {1000, 2000, 3000}},
      {"Rgba16StraightAlpha",
       Rgba16Straight{2, 1, {1000, 2000, 3000, 30000, 5, 6, 7, 65534}}, 6, 16,
       {1000, 2000, 3000, 30000, 5, 6, 7, 65534}},
      {"Paletted2", p2, 3, 1, IndicesOf(p2)},
      {"Paletted4", p4, 3, 2, IndicesOf(p4)},
      {"Paletted10", p10, 3, 4, IndicesOf(p10)},
      {"Paletted17", p17, 3, 8, IndicesOf(p17)},
      {"YCbCr420", MakeYCbCr420(), 2, 16, PremulRgbOf(MakeYCbCr420())},
      // (65535 - 257 ink) * (65535 - 257 black) / 65535 per channel.
      {"Cmyk8", cmyk, 2, 16, {65535, 65535, 65535, 32024, 52685, 0, 58026, 53289, 50921}},
  };
}

TEST(PngEncoderTest, LayoutsGiveTheirColourTypeDepthAndSamples) {
  for (const LayoutCase& c : LayoutCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> png = Encode(c.image);
    const test::LibpngImage decoded = DecodeWithLibpng(png);
    // A failed decode returns a default LibpngImage, so the comparisons below would only add
    // noise.
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.width, WidthOf(c.image));
    EXPECT_EQ(decoded.height, HeightOf(c.image));
    EXPECT_EQ(decoded.colourType, c.colourType);
    EXPECT_EQ(decoded.bitDepth, c.bitDepth);
    EXPECT_EQ(decoded.samples, c.samples);
    if (const auto* paletted = std::get_if<Paletted>(&c.image)) {
      ASSERT_EQ(decoded.palette.size(), paletted->palette.size());
      for (size_t i = 0; i < decoded.palette.size(); ++i) {
        EXPECT_EQ(decoded.palette[i].red, paletted->palette[i].r);
        EXPECT_EQ(decoded.palette[i].green, paletted->palette[i].g);
        EXPECT_EQ(decoded.palette[i].blue, paletted->palette[i].b);
      }
      // MakePaletted gives opaque entries only, so no tRNS chunk may appear.
      EXPECT_TRUE(decoded.trns.empty());
    }
  }
}

TEST(PngEncoderTest, NarrowRowsPackAndFilterCorrectly) {
  // Widths below and around a byte's worth of indices and below one pixel's
  // filter distance.
  for (uint32_t width = 1; width <= 9; ++width) {
    SCOPED_TRACE(width);
    // These sizes give depths 1, 2, 4 and 8. At depth 1, width 9 needs a second byte that holds a
    // single index, so padding bits are covered as well.
    for (size_t entries : {2, 4, 16, 200}) {
      const Paletted im = MakePaletted(width, 3, entries);
      EXPECT_EQ(DecodeWithLibpng(Encode(im)).samples, IndicesOf(im));
    }
    Rgba16Straight rgba{width, 3, {}};
    // Sample 3, the first pixel's alpha, is 3 * 4099 + 1 = 12298, below full, so at every width
    // the alpha channel is kept and all four samples come back. A pixel takes 8 bytes, so at width
    // 1 no byte has a left neighbour to filter against.
    for (uint32_t i = 0; i < width * 3 * 4; ++i) rgba.pix.push_back(uint16_t(i * 4099 + 1));
    EXPECT_EQ(DecodeWithLibpng(Encode(rgba)).samples, rgba.pix);
  }
}

TEST(PngEncoderTest, DatastreamHasExactlyTheAllowedChunksInOrder) {
  static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  static const uint8_t kIhdrStart[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  static const uint8_t kIend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  for (const LayoutCase& c : LayoutCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> png = Encode(c.image);
    // Leaves room for the signature, the start of IHDR and the whole of IEND, so the three
    // comparisons stay inside the buffer.
    ASSERT_GT(png.size(), 8u + 8u + 12u);
    EXPECT_TRUE(std::equal(kSignature, kSignature + 8, png.begin()));
    EXPECT_TRUE(std::equal(kIhdrStart, kIhdrStart + 8, png.begin() + 8));
    // IEND carries no data, so its CRC is a constant and can be compared literally.
    EXPECT_TRUE(std::equal(kIend, kIend + 12, png.end() - 12));

    const std::vector<RawChunk> chunks = SplitChunks(png);
    ASSERT_FALSE(chunks.empty());
    std::string sequence;
    for (const RawChunk& chunk : chunks) {
      // A run of equal chunk types is recorded once, so the number of IDATs does not matter, but
      // an IDAT run interrupted by another chunk would show up twice.
      if (sequence.empty() || sequence.substr(sequence.size() - 4) != chunk.type) {
        sequence += chunk.type;
      }
    }
    const bool indexed = std::holds_alternative<Paletted>(c.image);
    EXPECT_EQ(sequence, indexed ? "IHDRPLTEIDATIEND" : "IHDRIDATIEND");
    // Compression, filter and interlace methods all 0.
    EXPECT_EQ(chunks[0].data[10], 0);
    EXPECT_EQ(chunks[0].data[11], 0);
    EXPECT_EQ(chunks[0].data[12], 0);
    const std::vector<uint8_t> stream = test::JoinIdat(chunks);
    ASSERT_GE(stream.size(), 2u);
    // The two-byte zlib header: deflate with a 32 KiB window, then the flags for the default
    // level. Read as one number, 0x789C is 30876, a multiple of 31 as zlib requires.
    EXPECT_EQ(stream[0], 0x78);
    EXPECT_EQ(stream[1], 0x9C);
  }
}

// An indexed image's filter bytes, read back from its inflated data.
std::vector<int> FilterTypesOf(const std::vector<uint8_t>& png, size_t rowBytes) {
  // `rowBytes` excludes the filter byte itself. With a wrong value the walk would pick up pixel
  // data instead of filter types.
  std::vector<uint8_t> scanlines;
  EXPECT_TRUE(test::Inflate(test::JoinIdat(SplitChunks(png)), scanlines));
  return test::FilterTypes(scanlines, rowBytes);
}

TEST(PngEncoderTest, IndexedRowsAreNeverFiltered) {
  // Rows that a filter would shrink: each the one above plus one.
  Paletted im = MakePaletted(40, 30, 256);
  for (uint32_t y = 0; y < im.height; ++y) {
    // The largest index is 39 + 29 = 68, so nothing wraps and the slope stays regular.
    for (uint32_t x = 0; x < im.width; ++x) im.index[y * im.width + x] = uint8_t(x + y);
  }
  // 256 entries mean one byte per index, hence 40 bytes a row, and one filter type of 0 for each
  // of the 30 rows.
  EXPECT_EQ(FilterTypesOf(Encode(im), 40), std::vector<int>(30, 0));
}

TEST(PngEncoderTest, PaletteAndTransparencyChunks) {
  Paletted im = MakePaletted(7, 3, 10);
  std::vector<RawChunk> chunks = SplitChunks(Encode(im));
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].data[8], 4);  // depth 4 for 10 entries
  EXPECT_EQ(chunks[0].data[9], 3);
  EXPECT_EQ(chunks[1].type, "PLTE");
  ASSERT_EQ(chunks[1].data.size(), 30u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(chunks[1].data[3 * i], im.palette[i].r);
    EXPECT_EQ(chunks[1].data[3 * i + 1], im.palette[i].g);
    EXPECT_EQ(chunks[1].data[3 * i + 2], im.palette[i].b);
  }
  EXPECT_EQ(chunks[2].type, "IDAT");

  // Only entry 3 transparent: tRNS up to it, the first three opaque.
  im.palette[3].a = 0;
  chunks = SplitChunks(Encode(im));
  ASSERT_GE(chunks.size(), 4u);
  EXPECT_EQ(chunks[2].type, "tRNS");
  // PNG treats entries beyond the end of tRNS as opaque, so the list can stop at the last entry
  // that is not.
  EXPECT_EQ(chunks[2].data, (std::vector<uint8_t>{255, 255, 255, 0}));
  EXPECT_EQ(chunks[3].type, "IDAT");

  // The last entry half transparent: all ten alphas.
  im.palette[9].a = 128;
  chunks = SplitChunks(Encode(im));
  EXPECT_EQ(chunks[2].data,
            (std::vector<uint8_t>{255, 255, 255, 0, 255, 255, 255, 255, 255, 128}));
  EXPECT_EQ(DecodeWithLibpng(Encode(im)).trns, chunks[2].data);
}

TEST(PngEncoderTest, UnusablePaletteRefusedAfterSignatureAndHeader) {
  Paletted empty{4, 2, std::vector<uint8_t>(8, 0), {}};
  Paletted tooMany = MakePaletted(4, 2, 256);
  // Makes 257 entries, one more than a byte index can address.
  tooMany.palette.push_back({});
  const std::vector<uint8_t> header = {
      0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
      0, 0, 0, 4, 0, 0, 0, 2};
  for (const Paletted& im : {empty, tooMany}) {
    MemorySink sink;
    EXPECT_FALSE(EncodePng(im, sink));
    // 8 bytes of signature plus a 25-byte IHDR chunk: length 4, type 4, data 13, CRC 4. The
    // palette is refused before any PLTE byte goes out.
    ASSERT_EQ(sink.bytes.size(), 33u);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), sink.bytes.begin()));
    const std::vector<RawChunk> chunks = SplitChunks(sink.bytes);
    ASSERT_EQ(chunks.size(), 1u);
    // The header's depth is still chosen from the palette size: 1 for no entries, 8 for 257.
    EXPECT_EQ(chunks[0].data[8], im.palette.empty() ? 1 : 8);
    EXPECT_EQ(chunks[0].data[9], 3);
  }
}

TEST(PngEncoderTest, EmptyImageRefusedBeforeAnyWrite) {
  const std::vector<Image> images = {Gray8{0, 5, {}}, Gray8{5, 0, {}},
                                     Rgba16Premul{0, 0, {}}, MakePaletted(0, 3, 4),
                                     YCbCr{4, 0, ChromaRatio::k420, {}, {}, {}}};
  for (const Image& image : images) {
    // Attempts count from 1, so a sink set to 0 accepts every write. The refusal must therefore
    // come from the encoder, and the attempt count shows that nothing was tried.
    test::FailingSink sink(0);
    EXPECT_FALSE(EncodePng(image, sink));
    EXPECT_EQ(sink.attempts, 0u);
  }
}

// Pseudo-random bytes that deflate cannot shrink much.
std::vector<uint8_t> NoiseBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) {
    // Unsigned arithmetic wraps modulo 2^32. The low bits of such a generator repeat after short
    // periods, so the top byte is the one used.
    seed = seed * 1664525u + 1013904223u;
    b = uint8_t(seed >> 24);
  }
  return bytes;
}

TEST(PngEncoderTest, FailedWriteEndsEncodingAndKeepsEarlierBytes) {
  // Signature, IHDR, PLTE, tRNS, several IDATs and IEND: one write each.
  Paletted im = MakePaletted(300, 300, 256);
  // One transparent entry is enough to bring in the tRNS chunk and its write.
  im.palette[0].a = 0;
  im.index = NoiseBytes(300 * 300, 7);
  const std::vector<uint8_t> full = Encode(im);
  // The signature is a write of its own but not a chunk, hence the one added.
  const size_t writes = SplitChunks(full).size() + 1;
  // Seven means at least two IDATs besides the signature, IHDR, PLTE, tRNS and IEND, so that
  // failures between image data chunks are covered.
  ASSERT_GE(writes, 7u);
  for (size_t failAt = 1; failAt <= writes; ++failAt) {
    SCOPED_TRACE(failAt);
    test::FailingSink sink(failAt);
    EXPECT_FALSE(EncodePng(im, sink));
    // The failing write must be the last one tried: no retry, and no IEND after an error.
    EXPECT_EQ(sink.attempts, failAt);
    ASSERT_LE(sink.bytes.size(), full.size());
    EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), full.begin()));
  }
  // Set one past the expected count, this sink also fails the test if the encoder makes an extra
  // write.
  test::FailingSink never(writes + 1);
  EXPECT_TRUE(EncodePng(im, never));
  EXPECT_EQ(never.bytes, full);
}

}  // namespace
}  // namespace r1k
