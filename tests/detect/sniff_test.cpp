// The content sniffer on 512-byte header buffers, zero filled past the data
// as the detector hands them over.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/detect/detect.h"

namespace r1k {
namespace {

using Bytes = std::vector<uint8_t>;

// The view built from a literal ends at its first zero byte and leaves out the terminator, so
// B("RIFF") gives four bytes. Data that holds zeros has to be written as a braced list and joined
// on with Cat.
Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Joins text and raw byte lists in the order given. Offsets follow from the lengths: B("RIFF") and
// four size bytes put the next part at offset 8.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The 512-byte buffer holding prefix, then fill up to the end (at most 512
// bytes of prefix are kept).
Bytes Header(const Bytes& prefix, uint8_t fill = 0x00) {
  // Starting from the fill decides what the sniffer sees past the prefix. Zeros copy what the
  // detector passes, but count as binary data. Cases that must end in text/plain without a byte
  // order mark therefore pass a printable fill such as ' ' or 'x'.
  Bytes header(512, fill);
  std::copy_n(prefix.begin(), std::min<size_t>(prefix.size(), 512), header.begin());
  return header;
}

// A bytes value placed at a given offset of a zero-filled buffer.
Bytes At(Bytes header, size_t offset, const Bytes& bytes) {
  // The header is taken by value, so the caller's buffer stays as it was. The copy overwrites and
  // never grows the buffer, so offset plus the length of bytes must stay within it. The furthest
  // use here is 418 + 4 = 422 of 512.
  std::copy(bytes.begin(), bytes.end(), header.begin() + static_cast<long>(offset));
  return header;
}

// One row of a table: name appears in failure messages, header must be a full 512-byte buffer, and
// type is the exact media type expected for that whole buffer.
struct Case {
  const char* name;
  Bytes header;
  const char* type;
};

// Checks each case, and that the sniffer stays inside shorter spans: every
// header cut to each length up to 48 bytes, copied to a buffer of exactly
// that size so that a sanitizer sees any read past its end.
void ExpectSniffs(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A wrong size is fatal: it returns from this helper, so later rows of the table are not
    // tried. It also guarantees that the cuts below never copy more than the header holds.
    ASSERT_EQ(c.header.size(), 512u) << c.name;
    EXPECT_EQ(SniffMediaType(c.header), c.type) << c.name;
    // Length 0 is included, so an empty span must give a type too.
    for (size_t length = 0; length <= 48; ++length) {
      const std::unique_ptr<uint8_t[]> cut(new uint8_t[length]);
      std::copy_n(c.header.begin(), length, cut.get());
      // A cut may remove the bytes that decide the type, so the answer for a short span is not
      // fixed. What must hold is that some type comes back.
      EXPECT_FALSE(SniffMediaType({cut.get(), length}).empty()) << c.name << " cut to " << length;
    }
  }
}

const Bytes kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The near misses change as little as possible: a space in front, a missing last byte, 00 for the
// third FF, GIF88a, or XX for VP in the WebP header. Each then falls through to
// application/octet-stream, because the zero fill rules out text/plain.
TEST(SniffMediaType, Images) {
  ExpectSniffs({
      {"png", Header(kPngSignature), "image/png"},
      {"png after a space", Header(Cat({B(" "), kPngSignature})), "application/octet-stream"},
      {"png missing last byte", Header({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}),
       "application/octet-stream"},
      {"jpeg", Header({0xFF, 0xD8, 0xFF, 0xE0}), "image/jpeg"},
      {"jpeg FF D8 FF alone", Header({0xFF, 0xD8, 0xFF}), "image/jpeg"},
      {"FF D8 00 is not jpeg", Header({0xFF, 0xD8, 0x00}), "application/octet-stream"},
      {"gif87a", Header(B("GIF87a")), "image/gif"},
      {"gif89a", Header(B("GIF89a")), "image/gif"},
      {"gif88a", Header(B("GIF88a")), "application/octet-stream"},
      {"bmp", Header(B("BM")), "image/bmp"},
      {"icon", Header({0x00, 0x00, 0x01, 0x00}), "image/x-icon"},
      {"cursor", Header({0x00, 0x00, 0x02, 0x00}), "image/x-icon"},
      {"webp", Header(Cat({B("RIFF"), {0x24, 0x10, 0x00, 0x00}, B("WEBPVP8 ")})), "image/webp"},
      {"webp without VP", Header(Cat({B("RIFF"), {0x24, 0, 0, 0}, B("WEBPXX")})),
       "application/octet-stream"},
  });
}

// Tag names match in either case but need a space or '>' right after them, so "<htmlx>" is
// refused. Markup may follow leading whitespace, while the PDF signature must stand at offset 0
// and "<?xml" must be lower case.
TEST(SniffMediaType, MarkupAndDocuments) {
  // For a refused signature the fill picks the fallback. "<htmlx>" padded with spaces is
  // text/plain, whereas "<html" followed by zeros is application/octet-stream.
  ExpectSniffs({
      {"html after whitespace", Header(B("\t\n\x0C\r <html>")), "text/html"},
      {"HTML with space", Header(B("<HTML lang=en>")), "text/html"},
      {"doctype mixed case", Header(B("<!doctype Html>")), "text/html"},
      {"comment", Header(B("<!-- note -->")), "text/html"},
      {"h1", Header(B("<h1>")), "text/html"},
      {"a", Header(B("<a href=x>"), ' '), "text/html"},
      {"br", Header(B("<BR>")), "text/html"},
      {"p", Header(B("<p>")), "text/html"},
      {"tag needs a terminator", Header(B("<htmlx>"), ' '), "text/plain"},
      {"zero after tag is no terminator", Header(B("<html")), "application/octet-stream"},
      {"vertical tab is not whitespace", Header(B("\x0B<html>")), "application/octet-stream"},
      {"xml", Header(B("  <?xml version=\"1.0\"?>")), "text/xml"},
      {"xml is case sensitive", Header(B("<?XML version"), ' '), "text/plain"},
      {"pdf", Header(B("%PDF-1.7")), "application/pdf"},
      {"pdf takes no whitespace", Header(B(" %PDF-1.7"), ' '), "text/plain"},
      {"postscript", Header(B("%!PS-Adobe-3.0")), "application/postscript"},
  });
}

// These buffers are mostly zeros and still give text/plain, so the marks must be matched before
// the check for binary bytes. The last row shows that a mark also hides the HTML tag behind it.
TEST(SniffMediaType, ByteOrderMarks) {
  ExpectSniffs({
      {"utf-16be", Header({0xFE, 0xFF, 'a'}), "text/plain"},
      {"utf-16le", Header({0xFF, 0xFE, 'a'}), "text/plain"},
      {"utf-8", Header({0xEF, 0xBB, 0xBF, 'a'}), "text/plain"},
      {"utf-8 before html", Header(Cat({{0xEF, 0xBB, 0xBF}, B("<html>")})), "text/plain"},
  });
}

// ftyp box: size, "ftyp", major brand, minor version, compatible brands.
Bytes Ftyp(uint8_t size, std::string_view major, std::string_view compatible) {
  // The size is the caller's and is not worked out from the brands, so a box can end before its
  // data does. Sixteen bytes come before the compatible brands. With size 24 and "iso2avc1mp41",
  // the box holds iso2 and avc1, while mp41 begins at offset 24, outside it.
  return Cat({{0, 0, 0, size}, B("ftyp"), B(major), {0, 0, 2, 0}, B(compatible)});
}

// An MPEG-1 Layer III frame header, 128 kbit/s at 44.1 kHz: 417 bytes.
const Bytes kMp3Frame = {0xFF, 0xFB, 0x90, 0x00};
// MPEG-2 Layer III, 64 kbit/s at 22.05 kHz, padded: 72 * 64000 / 22050 + 1 = 209.
const Bytes kMpeg2Frame = {0xFF, 0xF3, 0x82, 0x00};

// The MP3 rows depend on the second header standing exactly one frame length after the first. For
// kMp3Frame that is 144 * 128000 / 44100 = 417, rounded down, so a copy at 418 or no copy at all
// is refused. The Layer II row has its second header in place and is still refused.
TEST(SniffMediaType, AudioAndVideo) {
  // These 13 bytes are shared by the WebM rows, and the 42 82 element with the document type
  // follows them. Its length 4 is written once as 84 and once as 40 04, and both forms must be
  // read. The Matroska row differs only in that length and text.
  const Bytes ebml = {0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81, 0x01};
  ExpectSniffs({
      {"aiff", Header(Cat({B("FORM"), {0, 0, 1, 0}, B("AIFF")})), "audio/aiff"},
      {"id3", Header(Cat({B("ID3"), {3, 0}})), "audio/mpeg"},
      {"ogg", Header(B("OggS")), "application/ogg"},
      {"midi", Header(Cat({B("MThd"), {0, 0, 0, 6}})), "audio/midi"},
      {"avi", Header(Cat({B("RIFF"), {0, 1, 0, 0}, B("AVI LIST")})), "video/avi"},
      {"wave", Header(Cat({B("RIFF"), {0, 1, 0, 0}, B("WAVEfmt ")})), "audio/wave"},
      {"mp4 major brand", Header(Ftyp(24, "mp42", "isommp42")), "video/mp4"},
      {"mp4 compatible brand", Header(Ftyp(28, "isom", "iso2avc1mp41")), "video/mp4"},
      {"ftyp without mp4", Header(Ftyp(24, "qt  ", "qt  isom")), "application/octet-stream"},
      {"mp4 brand past the box", Header(Ftyp(24, "isom", "iso2avc1mp41")),
       "application/octet-stream"},
      {"ftyp box longer than the buffer", Header(Cat({{0, 0, 2, 4}, B("ftypmp42")})),
       "application/octet-stream"},
      {"webm", Header(Cat({ebml, {0x42, 0x82, 0x84}, B("webm")})), "video/webm"},
      {"webm two-byte size vint", Header(Cat({ebml, {0x42, 0x82, 0x40, 0x04}, B("webm")})),
       "video/webm"},
      {"matroska", Header(Cat({ebml, {0x42, 0x82, 0x88}, B("matroska")})),
       "application/octet-stream"},
      {"mp3 two frames", At(Header(kMp3Frame), 417, kMp3Frame), "audio/mpeg"},
      {"mpeg-2 two frames", At(Header(kMpeg2Frame), 209, kMpeg2Frame), "audio/mpeg"},
      {"mp3 one frame", Header(kMp3Frame), "application/octet-stream"},
      {"mp3 second frame misplaced", At(Header(kMp3Frame), 418, kMp3Frame),
       "application/octet-stream"},
      {"layer II frames", At(Header({0xFF, 0xFD, 0x90, 0x00}), 417, {0xFF, 0xFD, 0x90, 0x00}),
       "application/octet-stream"},
  });
}

// The text rows mark the edge of the binary check: tab, line feed, form feed, carriage return and
// 1B pass, but a single 1C or zero byte turns the whole buffer into application/octet-stream.
TEST(SniffMediaType, ArchivesAndTheBinaryCheck) {
  ExpectSniffs({
      {"gzip", Header({0x1F, 0x8B, 0x08}), "application/x-gzip"},
      {"zip", Header(Cat({B("PK"), {3, 4}})), "application/zip"},
      {"rar 4", Header(Cat({B("Rar!"), {0x1A, 0x07, 0x00}})), "application/x-rar-compressed"},
      {"rar 5", Header(Cat({B("Rar!"), {0x1A, 0x07, 0x01, 0x00}})),
       "application/x-rar-compressed"},
      {"full text", Header(B("hello\r\n\tworld\x0C\x1B"), 'x'), "text/plain"},
      {"short text meets the zero fill", Header(B("hello\n")), "application/octet-stream"},
      {"all zero", Header({}), "application/octet-stream"},
      {"text with one 1C", Header(B("abc\x1C"), 'x'), "application/octet-stream"},
  });
}

}  // namespace
}  // namespace r1k
