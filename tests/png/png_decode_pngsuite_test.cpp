// The whole PngSuite against libpng: every valid file decodes to the samples
// libpng gives, in the layout its colour type, depth and tRNS call for; every
// corrupt file (x*.png) is rejected.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/png/png_decoder.h"
#include "png_decode_builder.h"

namespace r1k {
namespace {

namespace fs = std::filesystem;
using png_test::LayoutIndex;

// R1K_FIXTURES comes from the build and has to convert to a path. The test names are taken from
// this directory's listing, so a png added there becomes a test case without any edit here.
const fs::path kSuite = fs::path(R1K_FIXTURES) / "pngsuite";

// A file that cannot be opened gives an empty vector, not an error; for a valid suite file that
// shows up as libpng failing on its first read.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> SuiteFiles(bool corrupt) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kSuite)) {
    const std::string name = entry.path().filename().string();
    // Comparing the two booleans lets one loop serve both lists: with corrupt true only names
    // starting with x stay, with corrupt false only the others.
    if (entry.path().extension() == ".png" && (name[0] == 'x') == corrupt) names.push_back(name);
  }
  // directory_iterator promises no order, so sorting keeps the order of the test cases the same
  // from one machine to the next.
  std::sort(names.begin(), names.end());
  return names;
}

// Straight RGBA samples at the file's depth (8 or 16 bits per sample).
struct StraightRgba {
  uint32_t width = 0, height = 0;
  // Samples of depth 8 are kept as 0 to 255 and not scaled up to 16 bits, so depth has to be
  // compared along with the samples.
  int depth = 8;
  // Four samples per pixel in the order R, G, B, A, row after row without padding.
  std::vector<uint16_t> samples;
};

// The cursor behind libpng's read callback. It borrows the bytes, so the vector has to outlive the
// decode.
struct MemoryReader {
  const std::vector<uint8_t>* bytes;
  size_t pos;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // png_error does not return: it jumps back to the setjmp in DecodeWithLibpng, so the copy below
  // runs only when all n bytes are there.
  if (reader->pos + n > reader->bytes->size()) png_error(png, "read past end");
  std::copy_n(reader->bytes->data() + reader->pos, n, out);
  reader->pos += n;
}

// libpng's view: palette, low-depth grey and tRNS expanded, grey to RGB, an
// opaque alpha added where the file has none, no gamma or colour handling.
bool DecodeWithLibpng(const std::vector<uint8_t>& file, StraightRgba& out) {
  // Declared ahead of setjmp because a longjmp runs no destructors for the scopes it leaves; here
  // the jump lands while these objects are still in scope.
  MemoryReader reader{&file, 0};
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 on the first pass. An error in a later libpng call comes back here with a
  // nonzero value, which turns a broken file into a plain false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, ReadFromMemory);
  png_read_info(png, info);
  // The transformations can be requested only once the header is known, and before
  // png_read_update_info, which works out the row layout that results from them.
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  // Read before the update, so this is the file's own depth: 1, 2, 4 and 8 become 8, the depth
  // libpng expands to, and 16 stays 16.
  const int depth = png_get_bit_depth(png, info) == 16 ? 16 : 8;
  // The filler has to be the largest value of the output depth; 0xFF in a 16-bit file would be
  // almost transparent.
  png_set_add_alpha(png, depth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.depth = depth;
  // Valid only after the update: width times 4 bytes for depth 8, width times 8 for depth 16.
  const size_t row_bytes = png_get_rowbytes(png, info);
  pixels.resize(row_bytes * out.height);
  rows.resize(out.height);
  // The row pointers lead into one block, so pixels must not be resized between here and the end
  // of the read.
  for (uint32_t y = 0; y < out.height; ++y) rows[y] = pixels.data() + y * row_bytes;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  const size_t count = size_t{out.width} * out.height * 4;
  out.samples.resize(count);
  for (size_t i = 0; i < count; ++i) {
    // PNG stores 16-bit samples with the high byte first, so the bytes 0x12 0x34 give 0x1234 on
    // any host; at depth 8 each byte is one sample.
    out.samples[i] =
        depth == 16 ? static_cast<uint16_t>(pixels[2 * i] << 8 | pixels[2 * i + 1]) : pixels[i];
  }
  return true;
}

// Our image as the same straight samples, from the stored values themselves.
StraightRgba ToStraight(const Image& image) {
  // Depth starts at 8, and only the 16-bit branches change it. A layout matched by no branch would
  // leave samples empty and fail the size check in the test.
  StraightRgba out;
  out.width = WidthOf(image);
  out.height = HeightOf(image);
  const size_t pixels = size_t{out.width} * out.height;
  out.samples.reserve(pixels * 4);
  auto push = [&out](uint16_t r, uint16_t g, uint16_t b, uint16_t a) {
    out.samples.insert(out.samples.end(), {r, g, b, a});
  };
  if (const auto* g8 = std::get_if<Gray8>(&image)) {
    for (uint8_t v : g8->pix) push(v, v, v, 255);
  } else if (const auto* g16 = std::get_if<Gray16>(&image)) {
    out.depth = 16;
    for (uint16_t v : g16->pix) push(v, v, v, 65535);
  } else if (const auto* p8 = std::get_if<Rgba8Premul>(&image)) {
    // With opaque alpha, premultiplied and straight samples are equal, so a plain copy is enough
    // and nothing has to be divided back.
    out.samples.assign(p8->pix.begin(), p8->pix.end());  // every alpha is 255
  } else if (const auto* s8 = std::get_if<Rgba8Straight>(&image)) {
    out.samples.assign(s8->pix.begin(), s8->pix.end());
  } else if (const auto* p16 = std::get_if<Rgba16Premul>(&image)) {
    out.depth = 16;
    out.samples.assign(p16->pix.begin(), p16->pix.end());  // every alpha is 65535
  } else if (const auto* s16 = std::get_if<Rgba16Straight>(&image)) {
    out.depth = 16;
    out.samples = s16->pix;
  } else if (const auto* pal = std::get_if<Paletted>(&image)) {
    for (uint8_t i : pal->index) {
      // The lookup is checked: an index past the palette throws instead of reading stray memory.
      const PaletteEntry& e = pal->palette.at(i);
      push(e.r, e.g, e.b, e.a);
    }
  }
  return out;
}

class ValidSuiteFile : public testing::TestWithParam<std::string> {};

TEST_P(ValidSuiteFile, DecodesToLibpngSamples) {
  const std::vector<uint8_t> file = ReadFile(kSuite / GetParam());
  StraightRgba expected;
  ASSERT_TRUE(DecodeWithLibpng(file, expected));
  Result<Image> decoded = DecodePng(file);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  const Image& image = decoded.value();
  // Indices are checked before ToStraight runs, so a bad one is reported as a failed assertion and
  // not as an exception from at().
  if (const auto* pal = std::get_if<Paletted>(&image)) {
    ASSERT_LE(pal->palette.size(), 256u);
    for (uint8_t i : pal->index) ASSERT_LT(i, pal->palette.size());
  }
  const StraightRgba actual = ToStraight(image);
  EXPECT_EQ(actual.width, expected.width);
  EXPECT_EQ(actual.height, expected.height);
  EXPECT_EQ(actual.depth, expected.depth);
  // Must stop the test on failure: std::mismatch below takes no end for the expected samples and
  // would read past them if they were fewer.
  ASSERT_EQ(actual.samples.size(), expected.samples.size());
  const auto mismatch =
      std::mismatch(actual.samples.begin(), actual.samples.end(), expected.samples.begin());
  // The number printed counts samples, not pixels: 10 means pixel 2, channel blue.
  EXPECT_TRUE(mismatch.first == actual.samples.end())
      << "first differing sample " << (mismatch.first - actual.samples.begin());

  // The decoder that takes the file's bytes over joins the IDAT payloads in
  // place: the same image.
  Result<Image> taken = DecodePngFile(std::vector<uint8_t>(file));
  ASSERT_TRUE(taken.ok()) << taken.error();
  // The layout is compared on its own because ToStraight hides it: an opaque image gives the same
  // samples as Rgba8Premul and as Rgba8Straight.
  EXPECT_EQ(taken.value().index(), image.index());
  EXPECT_EQ(ToStraight(taken.value()).samples, actual.samples);
}

// The row-by-row decoder has the shape of the whole decode, and decodes
// interlaced files whole; its rows are compared with the whole image in
// png_rows_ready_test and below.
TEST_P(ValidSuiteFile, RowsHaveTheShapeOfTheWholeImage) {
  const std::vector<uint8_t> file = ReadFile(kSuite / GetParam());
  Result<Image> whole = DecodePng(file);
  ASSERT_TRUE(whole.ok()) << whole.error();
  Result<PngRows> opened = PngRows::Open(std::vector<uint8_t>(file));
  ASSERT_TRUE(opened.ok()) << opened.error();
  PngRows& rows = opened.value();
  ASSERT_EQ(rows.Shape().index(), whole.value().index());
  ASSERT_EQ(WidthOf(rows.Shape()), WidthOf(whole.value()));
  ASSERT_EQ(HeightOf(rows.Shape()), HeightOf(whole.value()));
  // Where no rows are given, Whole() is the way to the pixels, and it has to agree with the direct
  // decode.
  if (!rows.GivesRows()) {
    Result<Image> again = rows.Whole();
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(ToStraight(again.value()).samples, ToStraight(whole.value()).samples);
  }
}

// A paletted file gives the indices of the whole decode as index rows too.
TEST_P(ValidSuiteFile, IndexRowsMatchTheWholeImage) {
  const std::vector<uint8_t> file = ReadFile(kSuite / GetParam());
  Result<Image> whole = DecodePng(file);
  ASSERT_TRUE(whole.ok()) << whole.error();
  const auto* paletted = std::get_if<Paletted>(&whole.value());
  Result<PngRows> opened = PngRows::Open(std::vector<uint8_t>(file));
  ASSERT_TRUE(opened.ok()) << opened.error();
  PngRows& rows = opened.value();
  // Only paletted files that can be read by rows are compared; for the others the test ends here
  // and passes.
  if (paletted == nullptr || !rows.GivesRows()) return;
  // Inflate returns null on success and an error text otherwise. It comes before the rows are
  // made, since they are built from the inflated data.
  ASSERT_EQ(rows.Inflate(), nullptr);
  uint32_t ready = 0;
  // The callback receives the count of rows finished so far, so the last value it leaves in ready
  // must be the full height.
  ASSERT_TRUE(rows.MakeIndexRows([&ready](uint32_t n) { ready = n; }));
  EXPECT_EQ(ready, paletted->height);
  for (uint32_t y = 0; y < paletted->height; ++y) {
    // An index takes one byte per pixel whatever the file's depth, so rows lie width bytes apart;
    // size_t keeps the product out of 32-bit arithmetic.
    const uint8_t* want = paletted->index.data() + size_t{y} * paletted->width;
    EXPECT_TRUE(std::equal(want, want + paletted->width, rows.IndexRow(y))) << "row " << y;
  }
}

INSTANTIATE_TEST_SUITE_P(PngSuite, ValidSuiteFile, testing::ValuesIn(SuiteFiles(false)),
                         [](const auto& info) {
                           // Drops ".png", because a dot is not allowed in a GoogleTest parameter
                           // name: basn0g01.png runs as basn0g01.
                           return info.param.substr(0, info.param.size() - 4);
                         });

class CorruptSuiteFile : public testing::TestWithParam<std::string> {};

TEST_P(CorruptSuiteFile, IsRejected) {
  EXPECT_FALSE(DecodePng(ReadFile(kSuite / GetParam())).ok());
  EXPECT_FALSE(DecodePngFile(ReadFile(kSuite / GetParam())).ok());
  // Row by row, the file fails at the latest when its rows are made.
  Result<PngRows> opened = PngRows::Open(ReadFile(kSuite / GetParam()));
  if (!opened.ok()) return;
  PngRows& rows = opened.value();
  // A file refused by Inflate has already met the expectation, and one that gives no rows has none
  // to make.
  if (!rows.GivesRows() || rows.Inflate() != nullptr) return;
  auto ready = [](uint32_t) {};
  // The shape decides which call applies, index rows for a palette and sample rows otherwise;
  // either has to return false.
  EXPECT_FALSE(std::holds_alternative<Paletted>(rows.Shape()) ? rows.MakeIndexRows(ready)
                                                               : rows.MakeRows(ready));
}

INSTANTIATE_TEST_SUITE_P(PngSuite, CorruptSuiteFile, testing::ValuesIn(SuiteFiles(true)),
                         [](const auto& info) {
                           return info.param.substr(0, info.param.size() - 4);
                         });

// The layout follows colour type, depth and the presence of tRNS.
TEST(PngSuiteLayout, FollowsColorTypeDepthAndTransparency) {
  struct Case {
    const char* file;
    size_t layout;
  };
  // These are positions in the Image variant, compared with index() below. Opaque truecolour is
  // expected as premultiplied, anything with alpha or tRNS as straight: basn2c08 gives kP8, while
  // tbrn2c08 with its tRNS gives kS8.
  const size_t kG8 = LayoutIndex<Gray8>(), kG16 = LayoutIndex<Gray16>();
  const size_t kP8 = LayoutIndex<Rgba8Premul>(), kP16 = LayoutIndex<Rgba16Premul>();
  const size_t kS8 = LayoutIndex<Rgba8Straight>(), kS16 = LayoutIndex<Rgba16Straight>();
  const size_t kPal = LayoutIndex<Paletted>();
  // clang-format off
  const Case cases[] = {
      {"basn0g01.png", kG8},  {"basn0g02.png", kG8},  {"basn0g04.png", kG8},  {"basn0g08.png", kG8},
      {"basn0g16.png", kG16}, {"tbbn0g04.png", kS8},  {"tbwn0g16.png", kS16}, {"tp0n0g08.png", kG8},
      {"basn2c08.png", kP8},  {"basn2c16.png", kP16}, {"basi2c16.png", kP16}, {"tbrn2c08.png", kS8},
      {"tbbn2c16.png", kS16}, {"basn3p01.png", kPal}, {"basn3p08.png", kPal}, {"tbbn3p08.png", kPal},
      {"basn4a08.png", kS8},  {"basn4a16.png", kS16}, {"basn6a08.png", kS8},  {"basn6a16.png", kS16},
  };
  // clang-format on
  for (const Case& c : cases) {
    Result<Image> decoded = DecodePng(ReadFile(kSuite / c.file));
    ASSERT_TRUE(decoded.ok()) << c.file;
    EXPECT_EQ(decoded.value().index(), c.layout) << c.file;
  }
}

// The same image with and without Adam7 decodes to identical samples.
TEST(PngSuiteLayout, InterlacedMatchesPlain) {
  for (const char* kind : {"0g01", "0g02", "0g04", "0g08", "0g16", "2c08", "2c16", "3p01", "3p02",
                           "3p04", "3p08", "4a08", "4a16", "6a08", "6a16"}) {
    // The suite names such pairs alike but for one letter: basn0g01.png is plain and basi0g01.png
    // is its Adam7 twin.
    Result<Image> plain = DecodePng(ReadFile(kSuite / (std::string("basn") + kind + ".png")));
    Result<Image> adam7 = DecodePng(ReadFile(kSuite / (std::string("basi") + kind + ".png")));
    ASSERT_TRUE(plain.ok() && adam7.ok()) << kind;
    // Checked first because ToStraight would make two different layouts with equal samples look
    // the same.
    ASSERT_EQ(plain.value().index(), adam7.value().index()) << kind;
    EXPECT_EQ(ToStraight(plain.value()).samples, ToStraight(adam7.value()).samples) << kind;
  }
}

}  // namespace
}  // namespace r1k
