// PNG through the whole program: every colour type and depth, with and
// without transparency, exactly 1000 pixels wide (written from the decoded
// image as it is) and at another width (resampled). Each written file is
// checked for its chunk sequence and framing, its colour type and depth, and
// every sample against the Python reference, and its image data for the
// exact filter choice of every scanline.
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/png_checks.h"
#include "e2e/png_files.h"
#include "e2e/png_pictures.h"
#include "e2e/reference.h"
#include "e2e/resize_run.h"

namespace r1k::test {
namespace {

using T = Transparency;

struct PngRow {
  const char* name;
  PictureRecipe input;
  int colourType1000, depth1000;    // written for an input exactly 1000 wide
  int colourTypeOther, depthOther;  // written for an input of another width
};

const PngRow kRows[] = {
    {"grey1", {0, 1}, 0, 8, 0, 8},
    {"grey2", {0, 2}, 0, 8, 0, 8},
    {"grey4", {0, 4}, 0, 8, 0, 8},
    {"grey8", {0, 8}, 0, 8, 0, 8},
    {"grey16", {0, 16}, 0, 16, 0, 16},
    {"grey1_trns", {0, 1, T::kSome}, 6, 8, 6, 8},
    {"grey2_trns", {0, 2, T::kSome}, 6, 8, 6, 8},
    {"grey4_trns", {0, 4, T::kSome}, 6, 8, 6, 8},
    {"grey8_trns", {0, 8, T::kSome}, 6, 8, 6, 8},
    {"grey16_trns", {0, 16, T::kSome}, 6, 16, 6, 16},
    {"grey8_trns_unmatched", {0, 8, T::kUnused}, 2, 8, 2, 8},
    {"rgb8", {2, 8}, 2, 8, 2, 8},
    {"rgb16", {2, 16}, 2, 16, 2, 16},
    {"rgb8_trns", {2, 8, T::kSome}, 6, 8, 6, 8},
    {"rgb16_trns", {2, 16, T::kSome}, 6, 16, 6, 16},
    {"rgb16_trns_unmatched", {2, 16, T::kUnused}, 2, 16, 2, 16},
    {"palette1", {3, 1, T::kNone, 2}, 3, 1, 2, 16},
    {"palette2", {3, 2, T::kNone, 4}, 3, 2, 2, 16},
    {"palette4", {3, 4, T::kNone, 16}, 3, 4, 2, 16},
    {"palette8", {3, 8, T::kNone, 200}, 3, 8, 2, 16},
    {"palette1_trns", {3, 1, T::kSome, 2}, 3, 1, 6, 16},
    {"palette2_trns", {3, 2, T::kSome, 4}, 3, 2, 6, 16},
    {"palette4_trns", {3, 4, T::kSome, 16}, 3, 4, 6, 16},
    {"palette8_trns", {3, 8, T::kSome, 200}, 3, 8, 6, 16},
    {"palette8_four_entries", {3, 8, T::kNone, 4}, 3, 2, 2, 16},
    {"palette8_index_past_plte", {3, 8, T::kNone, 4, 6}, 3, 4, 2, 16},
    {"grey_alpha8_opaque", {4, 8}, 2, 8, 2, 8},
    {"grey_alpha8", {4, 8, T::kSome}, 6, 8, 6, 8},
    {"grey_alpha16_opaque", {4, 16}, 2, 16, 2, 16},
    {"grey_alpha16", {4, 16, T::kSome}, 6, 16, 6, 16},
    {"rgba8_opaque", {6, 8}, 2, 8, 2, 8},
    {"rgba8", {6, 8, T::kSome}, 6, 8, 6, 8},
    {"rgba16_opaque", {6, 16}, 2, 16, 2, 16},
    {"rgba16", {6, 16, T::kSome}, 6, 16, 6, 16},
    {"adam7_grey2", {0, 2, T::kNone, 0, -1, true}, 0, 8, 0, 8},
    {"adam7_rgb8", {2, 8, T::kNone, 0, -1, true}, 2, 8, 2, 8},
    {"adam7_palette4_trns", {3, 4, T::kSome, 16, -1, true}, 3, 4, 6, 16},
    {"adam7_palette8_index_past_plte", {3, 8, T::kNone, 4, 6, true}, 3, 4, 2, 16},
    {"adam7_rgba16", {6, 16, T::kSome, 0, -1, true}, 6, 16, 6, 16},
};

struct Size {
  uint32_t width, height;
};
const Size kSizes[] = {{1000, 24}, {1200, 20}};

void PrintTo(const PngRow& row, std::ostream* out) { *out << row.name; }
void PrintTo(const Size& size, std::ostream* out) { *out << size.width << " x " << size.height; }

class PngEndToEnd : public testing::TestWithParam<std::tuple<PngRow, Size>> {};

TEST_P(PngEndToEnd, WritesTheExpectedFileAndSamples) {
  const auto& [row, size] = GetParam();
  const PngPicture input = MakePicture(row.input, size.width, size.height);
  const Bytes inputFile = WritePng(input);
  ASSERT_FALSE(inputFile.empty());

  TempDir dir;
  const ResizeOutcome outcome = ResizeBytes(dir, inputFile, "photo.png");
  EXPECT_EQ(outcome.run.status, 0);
  EXPECT_EQ(outcome.run.err, "");
  ASSERT_EQ(outcome.outFiles.size(), 1u);
  EXPECT_TRUE(IsSecondsName(outcome.outFiles[0], ".png")) << outcome.outFiles[0];
  EXPECT_EQ(outcome.printedPath, dir / ("out/" + outcome.outFiles[0]));
  ExpectPngFraming(outcome.written);

  const std::optional<PngPicture> written = ReadPng(outcome.written);
  ASSERT_TRUE(written.has_value()) << "libpng cannot read the written file";
  const bool exact = size.width == 1000;
  EXPECT_EQ(written->colourType, exact ? row.colourType1000 : row.colourTypeOther);
  EXPECT_EQ(written->depth, exact ? row.depth1000 : row.depthOther);
  ExpectFilteredScanlines(outcome.written, *written);

  std::string error;
  const std::optional<PngPicture> expected = ReferenceOutput(input, &error);
  ASSERT_TRUE(expected.has_value()) << error;
  ExpectSamePicture(*written, *expected);
}

std::string RowName(const testing::TestParamInfo<std::tuple<PngRow, Size>>& info) {
  const auto& [row, size] = info.param;
  return std::string(row.name) + "_" + std::to_string(size.width) + "x" + std::to_string(size.height);
}

INSTANTIATE_TEST_SUITE_P(AllColourTypes, PngEndToEnd,
                         testing::Combine(testing::ValuesIn(kRows), testing::ValuesIn(kSizes)), RowName);

// Output dimensions: 1000 wide and trunc(H / (W / 1000) + 0.7) high.
TEST(PngDimensions, HeightFollowsTheScale) {
  struct Case {
    uint32_t width, height, outHeight;
  };
  const Case cases[] = {
      {800, 600, 750}, {600, 401, 669}, {500, 333, 666}, {999, 1, 1}, {2000, 999, 500}, {1000, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    TempDir dir;
    const ResizeOutcome outcome = ResizeBytes(dir, WritePng(MakePicture({0, 8}, c.width, c.height)));
    ASSERT_EQ(outcome.outFiles.size(), 1u);
    EXPECT_EQ(outcome.printedPath, dir / ("out/" + outcome.outFiles[0]));
    ASSERT_GE(outcome.written.size(), 24u);
    EXPECT_EQ(Be32(outcome.written, 16), 1000u);
    EXPECT_EQ(Be32(outcome.written, 20), c.outHeight);
  }
}

// 4000 x 1 resamples to 1000 x 0, which the PNG encoder refuses before
// writing anything: the created file stays, empty, and the line is empty.
TEST(PngDimensions, ZeroHeightLeavesAnEmptyFileAndAnEmptyLine) {
  TempDir dir;
  const ResizeOutcome outcome = ResizeBytes(dir, WritePng(MakePicture({2, 8}, 4000, 1)));
  EXPECT_EQ(outcome.run.out, "\n");
  EXPECT_EQ(outcome.run.status, 0);
  ASSERT_EQ(outcome.outFiles.size(), 1u);
  EXPECT_TRUE(outcome.written.empty());
}

// A paletted input exactly 1000 wide keeps its palette: the depth follows
// the entry count, PLTE is the same, tRNS runs to the last non-opaque entry
// and is left out when every entry is opaque.
TEST(PngPalette, ExactWidthKeepsThePalette) {
  struct Case {
    const char* name;
    std::optional<std::vector<uint16_t>> trns;  // of the input
    std::optional<Bytes> written;               // the tRNS chunk written
  };
  const Case cases[] = {
      {"opaque", std::nullopt, std::nullopt},
      {"entry 3 transparent", std::vector<uint16_t>{255, 255, 255, 0}, Bytes{255, 255, 255, 0}},
      {"opaque tRNS", std::vector<uint16_t>{255, 255}, std::nullopt},
      {"trailing opaque entries", std::vector<uint16_t>{7, 255, 90, 255, 255}, Bytes{7, 255, 90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngPicture input = MakePicture({3, 8, T::kNone, 10}, 1000, 5);
    input.trns = c.trns;
    TempDir dir;
    const ResizeOutcome outcome = ResizeBytes(dir, WritePng(input));
    ASSERT_EQ(outcome.outFiles.size(), 1u);
    const std::optional<PngPicture> written = ReadPng(outcome.written);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->colourType, 3);
    EXPECT_EQ(written->depth, 4);
    EXPECT_EQ(written->plte, input.plte);
    EXPECT_EQ(written->samples, input.samples);
    const std::vector<PngChunk> chunks = SplitPngChunks(outcome.written).value();
    ASSERT_GE(chunks.size(), 4u);
    EXPECT_EQ(chunks[1].type, "PLTE");
    if (c.written) {
      ASSERT_EQ(chunks[2].type, "tRNS");
      EXPECT_EQ(chunks[2].data, *c.written);
    } else {
      EXPECT_EQ(chunks[2].type, "IDAT");
    }
  }
}

// Noisy images whose zlib stream needs several IDAT chunks, up to one large
// enough for the encoder to compress in parallel pieces: one valid stream,
// cut at every 32768 bytes, with every row's filter and sample as expected.
TEST(PngFraming, LongStreamIsCutIntoFullIdatChunks) {
  struct Case {
    PictureRecipe recipe;
    uint32_t height;
    size_t minimumIdats;
  };
  for (const Case& c : {Case{{6, 16, T::kSome}, 40, 3}, Case{{2, 8}, 700, 40}}) {
    SCOPED_TRACE(c.height);
    const PngPicture input = MakePicture(c.recipe, 1000, c.height);
    TempDir dir;
    const ResizeOutcome outcome = ResizeBytes(dir, WritePng(input));
    ASSERT_EQ(outcome.outFiles.size(), 1u);
    ExpectPngFraming(outcome.written);
    const std::vector<PngChunk> chunks = SplitPngChunks(outcome.written).value();
    size_t idats = 0;
    for (const PngChunk& chunk : chunks) idats += chunk.type == "IDAT";
    EXPECT_GE(idats, c.minimumIdats);
    const std::optional<PngPicture> written = ReadPng(outcome.written);
    ASSERT_TRUE(written.has_value());
    ExpectFilteredScanlines(outcome.written, *written);
    if (c.recipe.colourType == 2) {
      EXPECT_EQ(written->samples, input.samples);
    }
  }
}

// A datastream that breaks anywhere, also after the first rows have been
// resampled or in the chunks behind the image data, leaves no output file
// and an empty line, whether the input is resampled or kept as it is.
TEST(PngCorrupt, NoOutputFileAndAnEmptyLine) {
  for (const uint32_t width : {1200u, 1000u}) {
    for (const PictureRecipe recipe : {PictureRecipe{2, 8}, PictureRecipe{0, 16}, PictureRecipe{6, 8, T::kSome},
                                       PictureRecipe{3, 4, T::kSome, 16}}) {
      const PngPicture p = MakePicture(recipe, width, 64);
      // A paletted picture's PLTE goes before its image data (its tRNS is left out).
      auto assemble = [&p](std::vector<Bytes> chunks) {
        Bytes plte;
        for (const auto& entry : p.plte) plte.insert(plte.end(), entry.begin(), entry.end());
        if (p.colourType == 3) chunks.insert(chunks.begin(), ChunkBytes("PLTE", plte));
        return AssemblePng(p, chunks);
      };
      const Bytes scanlines = UnfilteredScanlines(p);
      Bytes badLastFilter = scanlines;
      badLastFilter[(p.height - 1) * (RowBytes(p) + 1)] = 5;
      Bytes runsOn = scanlines;
      runsOn.insert(runsOn.end(), 40, 0);
      const Bytes stream = ZlibCompress(scanlines);
      Bytes badAdler = stream;
      badAdler.back() ^= 1;
      const Bytes good = assemble({ChunkBytes("IDAT", stream)});
      Bytes badIendCrc = good;
      badIendCrc.back() ^= 1;
      struct Case {
        const char* name;
        Bytes file;
      };
      const Case cases[] = {
          {"filter type 5 in the last row", assemble({ChunkBytes("IDAT", ZlibCompress(badLastFilter))})},
          {"image data past the last row", assemble({ChunkBytes("IDAT", ZlibCompress(runsOn))})},
          {"zlib stream cut short", assemble({ChunkBytes("IDAT", Bytes(stream.begin(), stream.end() - 9))})},
          {"wrong Adler-32", assemble({ChunkBytes("IDAT", badAdler)})},
          {"tEXt between the IDATs",
           assemble({ChunkBytes("IDAT", Bytes(stream.begin(), stream.begin() + 100)), ChunkBytes("tEXt", {'a', 0, 'b'}),
                           ChunkBytes("IDAT", Bytes(stream.begin() + 100, stream.end()))})},
          {"bad CRC of IEND", badIendCrc},
          {"no IEND", Bytes(good.begin(), good.end() - 12)},
      };
      TempDir control;
      ASSERT_EQ(ResizeBytes(control, good).outFiles.size(), 1u) << "the intact file is refused";
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", colour type " + std::to_string(recipe.colourType) + ", width " +
                     std::to_string(width));
        TempDir dir;
        const ResizeOutcome outcome = ResizeBytes(dir, c.file);
        EXPECT_EQ(outcome.run.out, "\n");
        EXPECT_EQ(outcome.run.status, 0);
        EXPECT_TRUE(outcome.outFiles.empty());
      }
    }
  }
}

// Ancillary chunks and a suggested palette in a truecolour input change
// nothing: the output holds IHDR, IDAT and IEND only, with the same samples.
TEST(PngFraming, AncillaryChunksAreDropped) {
  for (uint32_t width : {1000u, 333u}) {
    SCOPED_TRACE(width);
    PngPicture input = MakePicture({2, 8}, width, 9);
    PngPicture plain = input;
    input.ancillary = true;
    input.plte = {{1, 2, 3}, {4, 5, 6}};
    TempDir dir, plainDir;
    const ResizeOutcome outcome = ResizeBytes(dir, WritePng(input));
    const ResizeOutcome plainOutcome = ResizeBytes(plainDir, WritePng(plain));
    ASSERT_EQ(outcome.outFiles.size(), 1u);
    ExpectPngFraming(outcome.written);
    const std::vector<PngChunk> chunks = SplitPngChunks(outcome.written).value();
    for (const PngChunk& c : chunks) {
      EXPECT_TRUE(c.type == "IHDR" || c.type == "IDAT" || c.type == "IEND") << c.type;
    }
    EXPECT_EQ(outcome.written, plainOutcome.written);
  }
}

// A plain paletted input is inflated and unfiltered while the resampler runs
// (its rows streamed), an interlaced one is decoded whole first: the same
// picture gives the same output bytes both ways, at every depth, with tRNS
// and with indices past the palette; enlarged and reduced, one row or many.
TEST(PngPalette, StreamedRowsGiveTheBytesOfTheWholeDecode) {
  const PictureRecipe recipes[] = {
      {3, 1, T::kNone, 2},  {3, 2, T::kSome, 4},    {3, 4, T::kNone, 16},
      {3, 8, T::kSome, 200}, {3, 8, T::kNone, 4, 6}, {3, 2, T::kNone, 3, 3},
  };
  const Size sizes[] = {{1200, 20}, {333, 9}, {2600, 1}, {1001, 41}};
  for (const PictureRecipe& recipe : recipes) {
    for (const Size& size : sizes) {
      SCOPED_TRACE("depth " + std::to_string(recipe.depth) + ", " + std::to_string(recipe.paletteSize) +
                   " entries, " + std::to_string(size.width) + " x " + std::to_string(size.height));
      PngPicture picture = MakePicture(recipe, size.width, size.height);
      TempDir plainDir, interlacedDir;
      const ResizeOutcome plain = ResizeBytes(plainDir, WritePng(picture));
      picture.interlaced = true;
      const ResizeOutcome interlaced = ResizeBytes(interlacedDir, WritePng(picture));
      ASSERT_EQ(plain.outFiles.size(), 1u);
      ASSERT_EQ(interlaced.outFiles.size(), 1u);
      EXPECT_FALSE(plain.written.empty());
      EXPECT_TRUE(plain.written == interlaced.written);
    }
  }
}

}  // namespace
}  // namespace r1k::test
