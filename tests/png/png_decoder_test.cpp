// Crafted datastreams: every malformed case the decoder must refuse, the
// variations of chunk layout it must accept, and the sample rules of each
// layout, including Adam7 and the five scanline filters at every pixel size.
#include "platform/png/png_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "png_decode_builder.h"

namespace r1k {
namespace {

using namespace png_test;

// Every sample of the image, then every palette entry, as one list.
std::vector<uint32_t> Flatten(const Image& image) {
  std::vector<uint32_t> out;
  // The layout itself is lost in the list, so tests compare index() separately where it matters.
  // An indexed image of two pixels and two entries gives 2 + 8 = 10 numbers.
  std::visit(
      [&out](const auto& im) {
        using T = std::decay_t<decltype(im)>;
        // Paletted is the layout with index and palette in place of pix. An alternative with
        // neither would leave the list empty.
        if constexpr (std::is_same_v<T, Paletted>) {
          out.assign(im.index.begin(), im.index.end());
          for (const PaletteEntry& e : im.palette) out.insert(out.end(), {e.r, e.g, e.b, e.a});
        } else if constexpr (requires { im.pix; }) {
          out.assign(im.pix.begin(), im.pix.end());
        }
      },
      image);
  return out;
}

// Takes scanlines with their filter bytes and wraps them as one complete zlib stream in a single
// chunk.
Bytes Idat(const Bytes& raw) { return Chunk("IDAT", Zlib(raw)); }

// A 3 x 2 greyscale image of depth 8, its samples 10 x + y.
uint32_t GraySample(uint32_t x, uint32_t y, uint32_t) { return 10 * x + y; }
// Each row starts with its filter byte, so this is 2 x (1 + 3) = 8 bytes: 0, 0, 10, 20, then 0, 1,
// 11, 21. The constants below are built from it, and since they are initialised from top to
// bottom, it has to stay above them.
const Bytes kGrayRows = Scanlines(3, 2, 8, 0, false, GraySample);
const Bytes kGrayIhdr = Ihdr(3, 2, 8, 0);
const Bytes kGrayIdat = Idat(kGrayRows);
// The same rows without the filter bytes, as Gray8 stores them.
const std::vector<uint8_t> kGrayPixels = {0, 10, 20, 1, 11, 21};

// A 2 x 1 indexed image of depth 8 using entries 0 and 1.
const Bytes kIndexedIhdr = Ihdr(2, 1, 8, 3);
// Two entries, (10, 20, 30) and (40, 50, 60). At depth 8 an index could go up to 255, so this
// palette is far shorter than the depth allows.
const Bytes kPlte2 = Chunk("PLTE", {10, 20, 30, 40, 50, 60});
// The first 0 is the filter byte; the two indices 0 and 1 follow.
const Bytes kIndexedIdat = Idat({0, 0, 1});

// A well-formed ancillary chunk, keyword "a", separator, text "b", used to put something harmless
// between other chunks.
const Bytes kText = Chunk("tEXt", {'a', 0, 'b'});

Bytes WithRows(const Bytes& rows, uint8_t first_filter) {
  Bytes out = rows;
  // Byte 0 is the filter type of the first row; the samples and the later rows stay as they were.
  out[0] = first_filter;
  return out;
}

Bytes ZlibWithBadAdler() {
  Bytes z = Zlib(kGrayRows);
  // A zlib stream ends with its Adler-32, so flipping a bit of the last byte leaves the compressed
  // data intact and breaks only the checksum.
  z.back() ^= 1;
  return z;
}

// A chunk whose stored CRC is off by one bit.
Bytes BadCrc(Bytes chunk) {
  // The CRC is the last field of a chunk, so type, length and data stay correct. The chunk is
  // passed by value, which keeps the shared constants unchanged.
  chunk.back() ^= 1;
  return chunk;
}

struct RejectCase {
  std::string name;
  // Compared as a whole string, so rewording an error in the decoder means changing it here too.
  std::string error;  // the decoder's text for the rule the file breaks
  Bytes file;
};

// Some files break more than one rule, such as truecolour of depth 4 carrying grey rows; the text
// expected then also fixes which check comes first.
std::vector<RejectCase> RejectCases() {
  const Bytes z = Zlib(kGrayRows);
  // Splits the stream for the case with tEXt between two IDATs. Joined, the halves would be valid,
  // so it is the chunk between them that makes the file malformed.
  const size_t half = z.size() / 2;
  Bytes bad_signature = Png({kGrayIhdr, kGrayIdat, Iend()});
  // Byte 1 of the PNG signature is the letter P; the rest of the file stays correct.
  bad_signature[1] = 'Q';
  Bytes huge_length = Png({kGrayIhdr});
  // 0x80000000 is one more than the largest length PNG allows. The type and four bytes follow, so
  // a complete chunk header is there and the length has to be what gets refused.
  PutBigEndian32(huge_length, 0x80000000u);
  huge_length.insert(huge_length.end(), {'I', 'D', 'A', 'T', 0, 0, 0, 0});
  // One pixel needs a filter byte and three samples, which is what the image data below hold.
  const Bytes truecolor = Ihdr(1, 1, 8, 2);
  const Bytes truecolor_idat = Idat({0, 1, 2, 3});
  // Sizes sit next to their limits: 771 bytes are 257 palette entries, one too many, and 9 bytes
  // are three entries where depth 1 can index two. Slice(z, 2, ...) drops the two-byte zlib
  // header, and z.size() - 2 cuts the Adler-32 in half. The image of 100000 x 100000 RGBA pixels
  // would need 4 x 10^10 bytes, so its few bytes of image data cannot fill it.
  return {
      {"empty file", "not a PNG signature", {}},
      {"signature only", "PNG ends before IEND", Png({})},
      {"wrong signature", "not a PNG signature", bad_signature},
      {"IHDR not first", "PNG does not begin with IHDR",
       Png({kText, kGrayIhdr, kGrayIdat, Iend()})},
      {"second IHDR", "second PNG IHDR", Png({kGrayIhdr, kGrayIhdr, kGrayIdat, Iend()})},
      {"IHDR of 12 bytes", "PNG IHDR not 13 bytes",
       Png({Chunk("IHDR", Slice(IhdrData(3, 2, 8, 0), 0, 12)), kGrayIdat, Iend()})},
      {"IHDR of 14 bytes", "PNG IHDR not 13 bytes",
       [] {
         Bytes d = IhdrData(3, 2, 8, 0);
         // The additional byte is inside the chunk, and Chunk computes length and CRC over it, so
         // only the size of the header is wrong.
         d.push_back(0);
         return Png({Chunk("IHDR", d), Idat(kGrayRows), Iend()});
       }()},
      {"width zero", "PNG width or height not positive",
       Png({Ihdr(0, 2, 8, 0), kGrayIdat, Iend()})},
      {"height zero", "PNG width or height not positive",
       Png({Ihdr(3, 0, 8, 0), kGrayIdat, Iend()})},
      {"width negative", "PNG width or height not positive",
       Png({Ihdr(0x80000000u, 2, 8, 0), kGrayIdat, Iend()})},
      {"height negative", "PNG width or height not positive",
       Png({Ihdr(3, 0xFFFFFFFFu, 8, 0), kGrayIdat, Iend()})},
      {"pixel bytes beyond 64 bits", "PNG dimensions overflow",
       Png({Ihdr(0x7FFFFFFF, 0x7FFFFFFF, 8, 0), kGrayIdat, Iend()})},
      {"compression method 1", "PNG compression method not 0",
       [] {
         Bytes d = IhdrData(3, 2, 8, 0);
         // In the IHDR data width takes bytes 0 to 3, height 4 to 7, depth 8 and colour type 9;
         // byte 10 is the compression method.
         d[10] = 1;
         return Png({Chunk("IHDR", d), Idat(kGrayRows), Iend()});
       }()},
      {"filter method 1", "PNG filter method not 0",
       [] {
         Bytes d = IhdrData(3, 2, 8, 0);
         // Byte 11 is the filter method, a setting for the whole file and not the filter type at
         // the start of each row.
         d[11] = 1;
         return Png({Chunk("IHDR", d), Idat(kGrayRows), Iend()});
       }()},
      {"interlace method 2", "PNG interlace method not 0 or 1",
       Png({Ihdr(3, 2, 8, 0, 2), kGrayIdat, Iend()})},
      {"grey of depth 3", "PNG colour type and bit depth not allowed",
       Png({Ihdr(3, 2, 3, 0), kGrayIdat, Iend()})},
      {"truecolour of depth 4", "PNG colour type and bit depth not allowed",
       Png({Ihdr(3, 2, 4, 2), kGrayIdat, Iend()})},
      {"indexed of depth 16", "PNG colour type and bit depth not allowed",
       Png({Ihdr(3, 2, 16, 3), kPlte2, kGrayIdat, Iend()})},
      {"grey+alpha of depth 4", "PNG colour type and bit depth not allowed",
       Png({Ihdr(3, 2, 4, 4), kGrayIdat, Iend()})},
      {"colour type 1", "PNG colour type and bit depth not allowed",
       Png({Ihdr(3, 2, 8, 1), kGrayIdat, Iend()})},
      {"colour type 7", "PNG colour type and bit depth not allowed",
       Png({Ihdr(3, 2, 8, 7), kGrayIdat, Iend()})},
      {"indexed without PLTE", "PNG image data before PLTE",
       Png({kIndexedIhdr, kIndexedIdat, Iend()})},
      {"second PLTE", "PNG PLTE out of order",
       Png({kIndexedIhdr, kPlte2, kPlte2, kIndexedIdat, Iend()})},
      {"PLTE in greyscale", "PNG PLTE in a greyscale image",
       Png({kGrayIhdr, kPlte2, kGrayIdat, Iend()})},
      {"PLTE in grey+alpha", "PNG PLTE in a greyscale image",
       Png({Ihdr(1, 1, 8, 4), kPlte2, Idat({0, 1, 2}), Iend()})},
      {"PLTE not a multiple of 3", "PNG PLTE length not a multiple of 3",
       Png({kIndexedIhdr, Chunk("PLTE", {1, 2, 3, 4}), kIndexedIdat, Iend()})},
      {"PLTE empty", "PNG PLTE empty or above 256 entries",
       Png({kIndexedIhdr, Chunk("PLTE"), kIndexedIdat, Iend()})},
      {"PLTE of 257 entries", "PNG PLTE empty or above 256 entries",
       Png({kIndexedIhdr, Chunk("PLTE", Bytes(771, 7)), kIndexedIdat, Iend()})},
      {"PLTE of 257 entries in truecolour", "PNG PLTE empty or above 256 entries",
       Png({truecolor, Chunk("PLTE", Bytes(771, 7)), truecolor_idat, Iend()})},
      {"PLTE beyond depth 1", "PNG PLTE larger than the bit depth can index",
       Png({Ihdr(2, 1, 1, 3), Chunk("PLTE", Bytes(9, 7)), Idat({0, 0x40}), Iend()})},
      {"PLTE after IDAT", "PNG PLTE out of order",
       Png({truecolor, truecolor_idat, kPlte2, Iend()})},
      {"PLTE after tRNS", "PNG PLTE out of order",
       Png({truecolor, Chunk("tRNS", Bytes(6, 0)), kPlte2, truecolor_idat, Iend()})},
      {"tRNS before PLTE", "PNG tRNS out of order",
       Png({kIndexedIhdr, Chunk("tRNS", {0}), kPlte2, kIndexedIdat, Iend()})},
      {"second tRNS", "PNG tRNS out of order",
       Png({kGrayIhdr, Chunk("tRNS", {0, 1}), Chunk("tRNS", {0, 1}), kGrayIdat, Iend()})},
      {"tRNS after IDAT", "PNG tRNS out of order",
       Png({kGrayIhdr, kGrayIdat, Chunk("tRNS", {0, 1}), Iend()})},
      {"tRNS in grey+alpha", "PNG tRNS in an image with alpha",
       Png({Ihdr(1, 1, 8, 4), Chunk("tRNS", {0, 1}), Idat({0, 1, 2}), Iend()})},
      {"tRNS in truecolour+alpha", "PNG tRNS in an image with alpha",
       Png({Ihdr(1, 1, 8, 6), Chunk("tRNS", Bytes(6, 0)), Idat({0, 1, 2, 3, 4}), Iend()})},
      {"grey tRNS of 1 byte", "PNG tRNS length wrong",
       Png({kGrayIhdr, Chunk("tRNS", {0}), kGrayIdat, Iend()})},
      {"grey tRNS of 3 bytes", "PNG tRNS length wrong",
       Png({kGrayIhdr, Chunk("tRNS", {0, 0, 0}), kGrayIdat, Iend()})},
      {"truecolour tRNS of 2 bytes", "PNG tRNS length wrong",
       Png({truecolor, Chunk("tRNS", {0, 0}), truecolor_idat, Iend()})},
      {"indexed tRNS of 257 bytes", "PNG tRNS length wrong",
       Png({kIndexedIhdr, kPlte2, Chunk("tRNS", Bytes(257, 0)), kIndexedIdat, Iend()})},
      {"no image data", "PNG without image data", Png({kGrayIhdr, Iend()})},
      {"only empty IDAT", "PNG image data are not a valid zlib stream",
       Png({kGrayIhdr, Chunk("IDAT"), Iend()})},
      {"no IEND", "PNG ends before IEND", Png({kGrayIhdr, kGrayIdat})},
      {"IEND with data", "PNG IEND with data", Png({kGrayIhdr, kGrayIdat, Chunk("IEND", {0})})},
      {"filter type 5", "PNG scanline filter type above 4",
       Png({kGrayIhdr, Idat(WithRows(kGrayRows, 5)), Iend()})},
      {"filter type 255", "PNG scanline filter type above 4",
       Png({kGrayIhdr, Idat(WithRows(kGrayRows, 255)), Iend()})},
      {"image data end early", "PNG image data end early",
       Png({kGrayIhdr, Idat(Slice(kGrayRows, 0, kGrayRows.size() - 1)), Iend()})},
      {"image data run past the last row", "PNG image data run past the last row",
       [] {
         Bytes rows = kGrayRows;
         // The image needs 8 bytes and the stream now inflates to 9; the stream itself is valid,
         // checksum included.
         rows.push_back(0);
         return Png({kGrayIhdr, Idat(rows), Iend()});
       }()},
      {"raw DEFLATE without zlib header", "PNG image data are not a valid zlib stream",
       Png({kGrayIhdr, Chunk("IDAT", Slice(z, 2, z.size())), Iend()})},
      {"Adler-32 mismatch", "PNG image data are not a valid zlib stream",
       Png({kGrayIhdr, Chunk("IDAT", ZlibWithBadAdler()), Iend()})},
      {"stream cut before its Adler-32", "PNG image data are not a valid zlib stream",
       Png({kGrayIhdr, Chunk("IDAT", Slice(z, 0, z.size() - 2)), Iend()})},
      {"tEXt between two IDATs of one stream", "PNG image data are not a valid zlib stream",
       Png({kGrayIhdr, Chunk("IDAT", Slice(z, 0, half)), kText,
            Chunk("IDAT", Slice(z, half, z.size())), Iend()})},
      {"CRC mismatch in IHDR", "PNG chunk CRC mismatch",
       Png({BadCrc(kGrayIhdr), kGrayIdat, Iend()})},
      {"CRC mismatch in IDAT", "PNG chunk CRC mismatch",
       Png({kGrayIhdr, BadCrc(kGrayIdat), Iend()})},
      {"CRC mismatch in an ancillary chunk", "PNG chunk CRC mismatch",
       Png({kGrayIhdr, BadCrc(kText), kGrayIdat, Iend()})},
      {"CRC mismatch in a trailing IDAT", "PNG chunk CRC mismatch",
       Png({kGrayIhdr, kGrayIdat, BadCrc(Chunk("IDAT")), Iend()})},
      {"CRC mismatch in IEND", "PNG chunk CRC mismatch",
       Png({kGrayIhdr, kGrayIdat, BadCrc(Iend())})},
      {"chunk length above 2^31 - 1", "PNG chunk length above 2^31 - 1", huge_length},
      {"100000 x 100000 with a tiny IDAT", "PNG image data too short for the image",
       Png({Ihdr(100000, 100000, 8, 6), kGrayIdat, Iend()})},
      {"100000 x 100000 Adam7 with a tiny IDAT", "PNG image data too short for the image",
       Png({Ihdr(100000, 100000, 16, 2, 1), kGrayIdat, Iend()})},
  };
}

// Both entry points: the one reading a span and the one taking the file's
// bytes over (IDAT payloads joined in place).
Result<Image> DecodeTaken(const Bytes& file) { return DecodePngFile(Bytes(file)); }

TEST(PngDecoderRejects, EveryMalformedDatastream) {
  for (const RejectCase& c : RejectCases()) {
    Result<Image> decoded = DecodePng(c.file);
    // Stops on success because error() below has a meaning only for a failed result.
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_EQ(decoded.error(), c.error) << c.name;
    Result<Image> taken = DecodeTaken(c.file);
    ASSERT_FALSE(taken.ok()) << c.name;
    EXPECT_EQ(taken.error(), c.error) << c.name;
    // Row by row: refused when opened, when inflated, or when its rows are made.
    Result<PngRows> opened = PngRows::Open(Bytes(c.file));
    // A refusal at this point ends the case, so each file is judged at the first stage that
    // rejects it, and the text has to match that of the other entry points.
    if (!opened.ok()) {
      EXPECT_EQ(opened.error(), c.error) << c.name;
      continue;
    }
    PngRows& rows = opened.value();
    if (const char* error = rows.Inflate()) {
      // Turned into a string so that the characters are compared and not the pointers.
      EXPECT_EQ(std::string(error), c.error) << c.name;
      continue;
    }
    // A file that got this far can only be refused while its rows are made, so it has to be one
    // that gives rows.
    ASSERT_TRUE(rows.GivesRows()) << c.name;
    auto ready = [](uint32_t) {};
    // Making rows reports failure as a bool without a text, so the error cannot be compared here.
    EXPECT_FALSE(std::holds_alternative<Paletted>(rows.Shape()) ? rows.MakeIndexRows(ready)
                                                                 : rows.MakeRows(ready))
        << c.name;
  }
}

TEST(PngDecoderRejects, EveryTruncation) {
  const Bytes file = Png({kGrayIhdr, kText, kGrayIdat, Iend()});
  // Shows that the complete file is accepted, so each refusal below comes from the cut alone.
  ASSERT_TRUE(DecodePng(file).ok());
  // Runs from the empty file to one that lacks just the last byte of IEND's CRC, passing through
  // cuts inside each field of each chunk.
  for (size_t n = 0; n < file.size(); ++n) {
    EXPECT_FALSE(DecodePng(Slice(file, 0, n)).ok()) << "cut at " << n;
  }
}

// Chunk arrangements that change nothing in the decoded image.
TEST(PngDecoderAccepts, ChunkLayoutsOfTheSameImage) {
  const Bytes z = Zlib(kGrayRows);
  // Rounds down, and the last piece takes the remainder: a stream of 16 bytes would be split into
  // 5, 5 and 6.
  const size_t third = z.size() / 3;
  const Bytes stamp = Chunk("tIME", {0x07, 0xEA, 12, 21, 8, 0, 0});
  // The stored number is 45455, a gamma of about 1/2.2. The expected pixels are the same as
  // without the chunk, so the decoder must not apply it.
  const Bytes gama = Chunk("gAMA", {0, 0, 0xB1, 0x8F});
  const Bytes phys = Chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1});
  Bytes after_iend = Png({kGrayIhdr, kGrayIdat, Iend()});
  // These bytes form no valid chunk, so the case passes only if reading stops at IEND.
  after_iend.insert(after_iend.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0, 1, 2});
  // Two cases mark limits. QxYz has an uppercase first letter, which makes it a critical chunk,
  // yet it is skipped like the ancillary abCd. The late IDAT holding 1, 2, 3 is no zlib data, but
  // it follows a finished stream and is ignored; the same gap inside an unfinished stream is an
  // error in RejectCases.
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"one IDAT", Png({kGrayIhdr, kGrayIdat, Iend()})},
      {"empty IDAT after the last", Png({kGrayIhdr, kGrayIdat, Chunk("IDAT"), Iend()})},
      {"stream over three IDATs and an empty one",
       Png({kGrayIhdr, Chunk("IDAT", Slice(z, 0, third)), Chunk("IDAT"),
            Chunk("IDAT", Slice(z, third, 2 * third)), Chunk("IDAT", Slice(z, 2 * third, z.size())),
            Iend()})},
      {"gAMA pHYs tEXt tIME around the data",
       Png({kGrayIhdr, gama, phys, kText, kGrayIdat, stamp, kText, Iend()})},
      {"unknown chunks", Png({kGrayIhdr, Chunk("abCd", {1, 2}), kGrayIdat, Chunk("QxYz"), Iend()})},
      {"IDAT after the complete stream",
       Png({kGrayIhdr, kGrayIdat, kText, Chunk("IDAT", {1, 2, 3}), Iend()})},
      {"bytes after IEND", after_iend},
  };
  for (const auto& [name, file] : cases) {
    // The list holds both results, so each file goes through both entry points with the same
    // expectations.
    for (Result<Image> decoded : {DecodePng(file), DecodeTaken(file)}) {
      ASSERT_TRUE(decoded.ok()) << name << ": " << decoded.error();
      const auto* gray = std::get_if<Gray8>(&decoded.value());
      // Has to stop the test, because the pointer is null for any other layout and is used right
      // below.
      ASSERT_NE(gray, nullptr) << name;
      EXPECT_EQ(gray->width, 3u);
      EXPECT_EQ(gray->height, 2u);
      EXPECT_EQ(gray->pix, kGrayPixels) << name;
    }
  }
}

TEST(PngDecoderAccepts, PlteInTruecolourIgnoredAndTrnsAfterIt) {
  // A filter byte and two pixels, (1, 2, 3) and (0x10, 0x20, 0x30).
  const Bytes rows = {0, 1, 2, 3, 0x10, 0x20, 0x30};
  Result<Image> plain = DecodePng(Png({Ihdr(2, 1, 8, 2), kPlte2, Idat(rows), Iend()}));
  ASSERT_TRUE(plain.ok());
  // The samples are colours and not indices, so the palette leaves no trace, and without tRNS both
  // pixels are opaque.
  EXPECT_EQ(std::get<Rgba8Premul>(plain.value()).pix, (Bytes{1, 2, 3, 255, 0x10, 0x20, 0x30, 255}));
  // Only the low byte of each key sample counts at depth 8.
  Result<Image> keyed =
      DecodePng(Png({Ihdr(2, 1, 8, 2), kPlte2, Chunk("tRNS", {0x01, 0x10, 0x02, 0x20, 0x03, 0x30}),
                     Idat(rows), Iend()}));
  ASSERT_TRUE(keyed.ok()) << keyed.error();
  // The low bytes of the key are 0x10, 0x20, 0x30 and match the second pixel, whose alpha becomes
  // 0 while its colour is kept. The tRNS also changes the layout from premultiplied to straight.
  EXPECT_EQ(std::get<Rgba8Straight>(keyed.value()).pix, (Bytes{1, 2, 3, 255, 0x10, 0x20, 0x30, 0}));
}

// One sample rule per row: the file's colour type, depth, tRNS and raw
// samples, and the layout and samples it decodes to.
struct SampleCase {
  std::string name;
  uint8_t depth, color;
  // The data of the tRNS chunk as they stand in the file; empty means the file has no such chunk.
  Bytes trns;
  std::vector<uint32_t> raw;  // samples of a one-row image, channel by channel
  size_t layout;
  // In the form Flatten gives, so a paletted case lists its indices first and then four numbers
  // per entry.
  std::vector<uint32_t> expected;
};

TEST(PngDecoderSamples, FollowTheLayoutRules) {
  // Low grey depths are widened to the full range: times 255 at depth 1, 85 at depth 2, 17 at
  // depth 4. The key is compared before that, so at depth 2 the key 2 hits sample 2, which comes
  // out as 170 with alpha 0. The key bytes {1, 5} mean 5 at depth 8, but 0x0105 at depth 16, where
  // sample 5 stays opaque.
  const size_t kG8 = LayoutIndex<Gray8>(), kG16 = LayoutIndex<Gray16>();
  const size_t kS8 = LayoutIndex<Rgba8Straight>(), kS16 = LayoutIndex<Rgba16Straight>();
  const size_t kP16 = LayoutIndex<Rgba16Premul>(), kPal = LayoutIndex<Paletted>();
  // clang-format off
  const std::vector<SampleCase> cases = {
      {"grey 1 widened", 1, 0, {}, {0, 1, 1}, kG8, {0, 255, 255}},
      {"grey 2 widened", 2, 0, {}, {0, 1, 2, 3}, kG8, {0, 85, 170, 255}},
      {"grey 4 widened", 4, 0, {}, {0, 1, 15}, kG8, {0, 17, 255}},
      {"grey 16 native", 16, 0, {}, {0x0102, 0xFFFE}, kG16, {0x0102, 0xFFFE}},
      {"grey 1 keyed", 1, 0, {0, 1}, {0, 1}, kS8, {0, 0, 0, 255, 255, 255, 255, 0}},
      {"grey 2 keyed", 2, 0, {0, 2}, {2, 3}, kS8, {170, 170, 170, 0, 255, 255, 255, 255}},
      {"grey 4 keyed", 4, 0, {0, 9}, {9, 8}, kS8, {153, 153, 153, 0, 136, 136, 136, 255}},
      {"grey 8 key low byte", 8, 0, {1, 5}, {5, 6}, kS8, {5, 5, 5, 0, 6, 6, 6, 255}},
      {"grey 16 keyed", 16, 0, {1, 5}, {5, 0x0105}, kS16, {5, 5, 5, 65535, 0x105, 0x105, 0x105, 0}},
      {"truecolour 16 opaque", 16, 2, {}, {1, 2, 0xFFFF}, kP16, {1, 2, 0xFFFF, 65535}},
      {"truecolour 16 keyed", 16, 2, {0, 1, 0, 2, 0, 3}, {1, 2, 3, 1, 2, 4}, kS16,
       {1, 2, 3, 0, 1, 2, 4, 65535}},
      {"grey+alpha 8", 8, 4, {}, {7, 100}, kS8, {7, 7, 7, 100}},
      {"grey+alpha 16", 16, 4, {}, {0x1234, 0x0100}, kS16, {0x1234, 0x1234, 0x1234, 0x0100}},
      {"RGBA 8 straight", 8, 6, {}, {200, 100, 50, 0}, kS8, {200, 100, 50, 0}},
      {"RGBA 16 straight", 16, 6, {}, {0xA000, 2, 3, 0x0102}, kS16, {0xA000, 2, 3, 0x0102}},
      {"indices 2 packed", 2, 3, {}, {3, 0, 1, 2, 3}, kPal,
       {3, 0, 1, 2, 3,  1, 2, 3, 255,  4, 5, 6, 255,  7, 8, 9, 255,  10, 11, 12, 255}},
  };
  // clang-format on
  for (const SampleCase& c : cases) {
    const uint32_t channels = Channels(c.color);
    // Raw holds whole pixels: six truecolour samples make a width of 2. The indexed case has five
    // pixels of 2 bits, so its row ends partway through the second byte.
    const uint32_t width = static_cast<uint32_t>(c.raw.size() / channels);
    const Bytes rows = Scanlines(
        width, 1, c.depth, c.color, false,
        [&c, channels](uint32_t x, uint32_t, uint32_t ch) { return c.raw[x * channels + ch]; });
    // Four entries are just what depth 2 can index, so the palette comes back without growing.
    const Bytes plte =
        c.color == 3 ? Chunk("PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) : Bytes{};
    // An empty Bytes adds nothing to the file, so one call to Png serves cases with and without
    // the chunk.
    const Bytes trns = c.trns.empty() ? Bytes{} : Chunk("tRNS", c.trns);
    Result<Image> decoded =
        DecodePng(Png({Ihdr(width, 1, c.depth, c.color), plte, trns, Idat(rows), Iend()}));
    ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error();
    EXPECT_EQ(decoded.value().index(), c.layout) << c.name;
    EXPECT_EQ(Flatten(decoded.value()), c.expected) << c.name;
  }
}

// Indices past the palette grow it with opaque black, interlaced or not.
TEST(PngDecoderPalette, IndexPastTheEndGrowsThePalette) {
  const Bytes plte4 = Chunk("PLTE", {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4});
  // Gives the indices 0, 1, 2 and 6, the last one past the four entries. Index 3 is never used,
  // yet its entry has to survive.
  const auto sample = [](uint32_t x, uint32_t y, uint32_t) {
    return (x + y) % 4 == 3 ? 6u : (x + y) % 4;
  };
  for (const bool adam7 : {false, true}) {
    const Bytes file =
        Png({Ihdr(5, 5, 8, 3, adam7), plte4, Idat(Scanlines(5, 5, 8, 3, adam7, sample)), Iend()});
    Result<Image> decoded = DecodePng(file);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    const Paletted& image = std::get<Paletted>(decoded.value());
    // The palette grows just far enough for index 6: four entries from the file, then 4, 5 and 6
    // in opaque black.
    const std::vector<PaletteEntry> expected = {{1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255},
                                                {4, 4, 4, 255}, {0, 0, 0, 255}, {0, 0, 0, 255},
                                                {0, 0, 0, 255}};
    EXPECT_EQ(image.palette, expected) << "adam7 " << adam7;
    for (uint32_t y = 0; y < 5; ++y) {
      // The index itself must come back as 6, neither clamped nor replaced.
      for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(image.index[y * 5 + x], sample(x, y, 0));
    }
  }
}

TEST(PngDecoderPalette, TrnsLongerThanPlteAddsBlackEntries) {
  Result<Image> decoded =
      DecodePng(Png({kIndexedIhdr, kPlte2, Chunk("tRNS", {9, 8, 7}), kIndexedIdat, Iend()}));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  // The third alpha has no colour in PLTE, so its entry is black with alpha 7. It is kept although
  // no pixel uses it.
  const std::vector<PaletteEntry> expected = {{10, 20, 30, 9}, {40, 50, 60, 8}, {0, 0, 0, 7}};
  EXPECT_EQ(std::get<Paletted>(decoded.value()).palette, expected);
}

TEST(PngDecoderPalette, ShortTrnsAndInRangeIndicesKeepThePlte) {
  Result<Image> decoded =
      DecodePng(Png({kIndexedIhdr, kPlte2, Chunk("tRNS", {9}), kIndexedIdat, Iend()}));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  // The entry beyond the end of tRNS is opaque, and since indices 0 and 1 are both in range,
  // nothing is added.
  const std::vector<PaletteEntry> expected = {{10, 20, 30, 9}, {40, 50, 60, 255}};
  EXPECT_EQ(std::get<Paletted>(decoded.value()).palette, expected);
}

// The filter of one scanline, as an encoder applies it: raw and prev are
// unfiltered bytes (prev empty for the first row).
Bytes FilterRow(uint8_t type, const Bytes& raw, const Bytes& prev, size_t bpp) {
  Bytes out(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    // The byte bpp places back, which is the same byte of the pixel to the left. It is read from
    // raw and not from out, because a decoder predicts from bytes it has already restored.
    const int a = i >= bpp ? raw[i - bpp] : 0;
    const int b = prev.empty() ? 0 : prev[i];
    // The byte above and to the left; it counts as 0 when either the left pixel or the row above
    // is missing.
    const int c = i >= bpp && !prev.empty() ? prev[i - bpp] : 0;
    // Stays 0 for type 0, which therefore copies the row.
    int pred = 0;
    switch (type) {
      case 1:
        pred = a;
        break;
      case 2:
        pred = b;
        break;
      case 3:
        // Computed in int, where the sum can reach 510; in eight bits it would wrap before the
        // division.
        pred = (a + b) / 2;
        break;
      case 4: {
        // The Paeth predictor takes whichever neighbour is closest to a + b - c. For a = 10, b =
        // 20, c = 12 that is 18, with distances 8, 2 and 6, so b is chosen.
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        // Ties go to a, then b, then c. The order is part of the format, and a different one would
        // produce rows that decode to other bytes.
        pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        break;
      }
    }
    // Wraps modulo 256: 5 - 10 is stored as 251, and adding 10 gives 5 again.
    out[i] = static_cast<uint8_t>(raw[i] - pred);
  }
  return out;
}

// Filters every row of filter-type-0 scanlines, row y with type (first + y) % 5.
Bytes FilterAll(const Bytes& plain, size_t row_bytes, size_t rows, size_t bpp, uint8_t first) {
  Bytes out;
  Bytes prev;
  for (size_t y = 0; y < rows; ++y) {
    // Skips the filter byte of the row. With 9 bytes per row, row 1 starts at byte 10 and its
    // samples are bytes 11 to 19.
    const Bytes raw = Slice(plain, y * (row_bytes + 1) + 1, (y + 1) * (row_bytes + 1));
    const uint8_t type = static_cast<uint8_t>((first + y) % 5);
    out.push_back(type);
    const Bytes filtered = FilterRow(type, raw, prev, bpp);
    out.insert(out.end(), filtered.begin(), filtered.end());
    // The next row is predicted from the unfiltered bytes, so raw is kept here and not filtered.
    prev = raw;
  }
  return out;
}

struct Format {
  uint8_t depth, color;
};
// Together these give the filter distances 1, 2, 3, 4, 6 and 8 bytes, with the depths below 8 all
// sharing distance 1.
const Format kFormats[] = {{1, 0}, {2, 0}, {4, 0}, {8, 0},  {16, 0}, {8, 2}, {16, 2},
                           {2, 3}, {8, 3}, {8, 4}, {16, 4}, {8, 6},  {16, 6}};

SampleFn RandomSamples(uint8_t depth, uint32_t seed) {
  return [depth, seed](uint32_t x, uint32_t y, uint32_t c) {
    // A fresh generator for each sample makes the value depend only on seed and position.
    // Scanlines can therefore ask in plain or in Adam7 order and get the same picture.
    std::minstd_rand rng(seed * 7919u + x * 131u + y * 17u + c);
    // Keeps the value within the depth: 0 to 3 at depth 2, 0 to 65535 at depth 16.
    return static_cast<uint32_t>(rng() % (1u << depth));
  };
}

TEST(PngDecoderFilters, EveryFilterTypeAtEveryPixelSize) {
  // Six rows use each of the five types and then the first one again. A width of 9 leaves a partly
  // filled last byte at depths 1, 2 and 4.
  const uint32_t width = 9, height = 6;
  for (const Format f : kFormats) {
    const uint32_t bits = Channels(f.color) * f.depth;
    // Pixels smaller than a byte are filtered against the byte before, so the distance is never
    // below 1.
    const size_t bpp = bits < 8 ? 1 : bits / 8;
    // Rounds up to whole bytes: nine pixels of 4 bits are 36 bits and take 5 bytes.
    const size_t row_bytes = (size_t{width} * bits + 7) / 8;
    const SampleFn sample = RandomSamples(f.depth, bits);
    const Bytes plain = Scanlines(width, height, f.depth, f.color, false, sample);
    // A full palette of equal entries, so no random index lies past its end and the palette does
    // not grow. The comparison still sees wrong indices, because Flatten lists them.
    const Bytes plte = f.color == 3 ? Chunk("PLTE", Bytes(3 * (1u << f.depth), 9)) : Bytes{};
    // The reference is the same picture with filter type 0 on every row, so a difference can only
    // come from undoing the filters.
    Result<Image> expected =
        DecodePng(Png({Ihdr(width, height, f.depth, f.color), plte, Idat(plain), Iend()}));
    ASSERT_TRUE(expected.ok());
    // Moving the starting type puts each filter on the first row once, where there is no row above
    // to predict from.
    for (uint8_t first = 0; first < 5; ++first) {
      const Bytes filtered = FilterAll(plain, row_bytes, height, bpp, first);
      Result<Image> decoded =
          DecodePng(Png({Ihdr(width, height, f.depth, f.color), plte, Idat(filtered), Iend()}));
      ASSERT_TRUE(decoded.ok()) << decoded.error();
      EXPECT_EQ(Flatten(decoded.value()), Flatten(expected.value()))
          << "depth " << int{f.depth} << " colour " << int{f.color} << " first filter "
          << int{first};
    }
  }
}

// Adam7 gives the same pixels as the plain image, also where passes are
// empty or hold a single pixel.
TEST(PngDecoderAdam7, MatchesPlainAtEverySize) {
  // At 1 x 1 only the first Adam7 pass has a pixel, and the narrow sizes leave other passes empty;
  // an empty pass has no scanlines and no filter bytes. The larger sizes are mostly not multiples
  // of 8, so passes also end partway through the pattern.
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {1, 9}, {9, 1},  {2, 2},  {3, 3},
                                                 {5, 4}, {8, 8}, {13, 7}, {33, 17}};
  for (const Format f : kFormats) {
    const Bytes plte = f.color == 3 ? Chunk("PLTE", Bytes(3 * (1u << f.depth), 9)) : Bytes{};
    for (const auto& [w, h] : sizes) {
      // Both files use the same function, so they describe one picture and differ only in the
      // order of its pixels.
      const SampleFn sample = RandomSamples(f.depth, w * 100 + h);
      Result<Image> plain =
          DecodePng(Png({Ihdr(w, h, f.depth, f.color), plte,
                         Idat(Scanlines(w, h, f.depth, f.color, false, sample)), Iend()}));
      Result<Image> adam7 =
          DecodePng(Png({Ihdr(w, h, f.depth, f.color, 1), plte,
                         Idat(Scanlines(w, h, f.depth, f.color, true, sample)), Iend()}));
      ASSERT_TRUE(plain.ok() && adam7.ok()) << w << "x" << h;
      EXPECT_EQ(Flatten(adam7.value()), Flatten(plain.value()))
          << "depth " << int{f.depth} << " colour " << int{f.color} << " " << w << "x" << h;
    }
  }
}

TEST(PngDecoderSizes, ThinImages) {
  // One row or one column of 60000 pixels: the row pointer advances either once with a long row or
  // very often with a single byte.
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {1, 60000}, {60000, 1}};
  for (const auto& [w, h] : sizes) {
    const auto sample = [](uint32_t x, uint32_t y, uint32_t) { return (x + 3 * y) % 256; };
    for (const bool adam7 : {false, true}) {
      Result<Image> decoded = DecodePng(
          Png({Ihdr(w, h, 8, 0, adam7), Idat(Scanlines(w, h, 8, 0, adam7, sample)), Iend()}));
      ASSERT_TRUE(decoded.ok()) << w << "x" << h;
      const Gray8& gray = std::get<Gray8>(decoded.value());
      ASSERT_EQ(gray.pix.size(), size_t{w} * h);
      EXPECT_EQ(gray.pix.back(), sample(w - 1, h - 1, 0));
      // Turns the flat position back into a column and a row. For 60000 x 1 it is 30000, so x =
      // 30000, y = 0 and the sample is 48; for 1 x 60000 it is x = 0, y = 30000 and 144.
      EXPECT_EQ(gray.pix[size_t{w} * h / 2], sample(w * h / 2 % w, w * h / 2 / w, 0));
    }
  }
}

}  // namespace
}  // namespace r1k
