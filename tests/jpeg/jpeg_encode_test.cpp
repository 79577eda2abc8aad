// The encoder's file structure, its refusals and write failures, decoding of
// its output, and the threaded path against the single-threaded one.
#include <algorithm>
#include <atomic>
#include <string>
#include <variant>
#include <cmath>

#include <gtest/gtest.h>

#include "jpeg/jpeg_encode_oracle.h"
#include "platform/jpeg/jpeg_encode_pipeline.h"
#include "platform/jpeg/jpeg_encoder.h"
#include "platform/jpeg/jpeg_fdct.h"
#include "platform/jpeg/jpeg_fdct_avx2.h"
#include "platform/jpeg/jpeg_tables.h"
#include "platform/system/byte_sink.h"

namespace r1k {
namespace {

using test::Layout;
using test::Pattern;
using Bytes = std::vector<uint8_t>;

// A failed encode is recorded as a test failure but does not stop the caller, which then gets
// whatever bytes reached the sink. Tests that index into the result therefore check its size
// first.
Bytes Encode(const Image& image) {
  MemorySink sink;
  EXPECT_TRUE(EncodeJpeg(image, sink));
  return sink.bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The divisors are spelled out and not taken from jpeg_enc::kLumaQuant, so a change to the
// encoder's own table shows up as different header bytes.
const Bytes kLumaQuant75 = {8,  6,  6,  7,  6,  5,  8,  7,  7,  7,  9,  9,  8,  10, 12, 20,
                            13, 12, 11, 11, 12, 25, 18, 19, 15, 20, 29, 26, 31, 30, 29, 26,
                            28, 28, 32, 36, 46, 39, 32, 34, 44, 35, 28, 28, 40, 55, 41, 44,
                            48, 49, 52, 52, 52, 31, 39, 57, 61, 56, 50, 60, 46, 51, 52, 50};
// The 14 listed entries are followed by 50 up to the 64 that a table needs.
const Bytes kChromaQuant75 = [] {
  Bytes t = {9, 9, 9, 12, 11, 12, 24, 13, 13, 24, 50, 33, 28, 33};
  t.resize(64, 50);
  return t;
}();

// These constants build on one another at start-up, in the order they are defined, so a part must
// stay above the constant that joins it.
const Bytes kSoi = {0xFF, 0xD8};
const Bytes kEoi = {0xFF, 0xD9};
// One segment carries both tables: the length 0x84 is 132, made of 2 length bytes and twice 1 + 64
// for a table's slot byte and its divisors.
const Bytes kDqt = Concat({{0xFF, 0xDB, 0x00, 0x84, 0x00}, kLumaQuant75, {0x01}, kChromaQuant75});

// SOI, DQT and SOF0 for 17 x 9.
const Bytes kColourStart = Concat(
    {kSoi, kDqt,
     {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x09, 0x00, 0x11, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11,
      0x01, 0x03, 0x11, 0x01}});
// The grey file still carries both quantisation tables. Its frame header has one component, so the
// length is 8 + 3 = 11 where the colour one has 8 + 3 * 3 = 17.
const Bytes kGreyStart =
    Concat({kSoi, kDqt, {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x09, 0x00, 0x11, 0x01, 0x01, 0x11, 0x00}});
// Length 12 is 6 + 2 * 3. Component 1 uses Huffman tables 0, components 2 and 3 use DC 1 and AC 1
// (0x11). The last three bytes are the fixed spectral range 0 to 63 and zero approximation of a
// baseline scan.
const Bytes kColourScan = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02,
                           0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
const Bytes kGreyScan = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};

// The third argument is a size, not an end position. The end is clamped to the buffer, so a short
// file gives a short slice and a failed comparison; `from` is not clamped and must not exceed
// b.size().
Bytes Slice(const Bytes& b, size_t from, size_t size) {
  return Bytes(b.begin() + static_cast<ptrdiff_t>(from),
               b.begin() + static_cast<ptrdiff_t>(std::min(b.size(), from + size)));
}

TEST(JpegEncodeStructure, HeaderBytesOfColourAndGreyOutput) {
  struct Case {
    Layout layout;
    const Bytes& start;
    Bytes dht;  // marker, length and the class/slot byte of each table
    // The value of the segment's length field, which counts its own two bytes but not the marker:
    // 2 + 29 + 179 = 0xD2 for one DC and AC pair, 2 + 2 * 208 = 0x1A2 for two.
    size_t dhtLength;
    const Bytes& scan;
  };
  const Case cases[] = {
      {Layout::kRgba8Premul, kColourStart, {0xFF, 0xC4, 0x01, 0xA2}, 0x1A2, kColourScan},
      {Layout::kGray8, kGreyStart, {0xFF, 0xC4, 0x00, 0xD2}, 0xD2, kGreyScan},
  };
  for (const Case& c : cases) {
    const Bytes file = Encode(test::MakeImage(c.layout, 17, 9, Pattern::kNoise));
    SCOPED_TRACE(test::LayoutName(c.layout));
    // Makes the fixed offsets below valid. The two 2s are the DHT marker and EOI, and the strict
    // comparison asks for at least one byte of entropy-coded data between the scan header and EOI.
    ASSERT_GT(file.size(), c.start.size() + c.dhtLength + 2 + c.scan.size() + 2);
    EXPECT_EQ(Slice(file, 0, c.start.size()), c.start);
    const size_t dht = c.start.size();
    EXPECT_EQ(Slice(file, dht, 4), c.dht);
    // Tables in the order DC 0, AC 0 (then DC 1, AC 1): 12 DC and 162 AC symbols.
    EXPECT_EQ(file[dht + 4], 0x00);
    // A table takes 1 class/slot byte, 16 code-length counts and its symbols: 1 + 16 + 12 = 29
    // bytes for DC, 1 + 16 + 162 = 179 for AC.
    EXPECT_EQ(file[dht + 4 + 29], 0x10);
    if (c.layout != Layout::kGray8) {
      EXPECT_EQ(file[dht + 4 + 29 + 179], 0x01);
      EXPECT_EQ(file[dht + 4 + 29 + 179 + 29], 0x11);
    }
    // The length field does not count the marker, so 2 is added to reach the next segment.
    EXPECT_EQ(Slice(file, dht + 2 + c.dhtLength, c.scan.size()), c.scan);
    EXPECT_EQ(Slice(file, file.size() - 2, 2), kEoi);
  }
}

// No pixels: the headers with the real dimensions, no entropy-coded data and EOI.
TEST(JpegEncodeStructure, ImageWithoutPixels) {
  struct Case {
    Layout layout;
    uint32_t width, height;
  };
  for (const Case c : {Case{Layout::kRgba16Premul, 1000, 0}, Case{Layout::kYCbCr444, 1000, 0},
                       Case{Layout::kGray8, 1000, 0}, Case{Layout::kGray8, 0, 7}}) {
    SCOPED_TRACE(std::string(test::LayoutName(c.layout)) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    const Bytes file = Encode(test::MakeImage(c.layout, c.width, c.height, Pattern::kSmooth));
    // The same picture with one pixel row more gives the headers to expect.
    const uint32_t w = std::max(c.width, 1u), h = std::max(c.height, 1u);
    Bytes headers = Encode(test::MakeImage(c.layout, w, h, Pattern::kSmooth));
    const bool grey = c.layout == Layout::kGray8;
    // Cuts the file right after the scan header. The frame header takes 13 or 19 bytes with its
    // marker, and the + 2 is the DHT marker.
    headers.resize(kSoi.size() + kDqt.size() + (grey ? 13 : 19) + (grey ? 0xD2 : 0x1A2) + 2 +
                   (grey ? kGreyScan : kColourScan).size());
    const size_t sof = kSoi.size() + kDqt.size();
    // Height and width follow the marker, the length and the precision byte, so they start at
    // offsets 5 and 7, high byte first: a width of 1000 is written as 0x03, 0xE8.
    headers[sof + 5] = static_cast<uint8_t>(c.height >> 8);
    headers[sof + 6] = static_cast<uint8_t>(c.height);
    headers[sof + 7] = static_cast<uint8_t>(c.width >> 8);
    headers[sof + 8] = static_cast<uint8_t>(c.width);
    EXPECT_EQ(file, Concat({headers, kEoi}));
  }
}

// Counts write attempts, keeps what was accepted, and fails from the Nth on.
class FailingSink final : public ByteSink {
 public:
  // Attempts count from 1, so 1 refuses the very first write, and SIZE_MAX gives a sink that
  // accepts whatever these tests send.
  explicit FailingSink(size_t failFrom) : failFrom_(failFrom) {}
  bool Write(const uint8_t* data, size_t size) override {
    // Count and size are recorded before the refusal, so a failed attempt appears in both but adds
    // nothing to `accepted`. The count only grows, so after the first failure later writes fail
    // too.
    ++attempts;
    sizes.push_back(size);
    if (attempts >= failFrom_) return false;
    accepted.insert(accepted.end(), data, data + size);
    return true;
  }
  size_t attempts = 0;
  std::vector<size_t> sizes;
  Bytes accepted;

 private:
  size_t failFrom_;
};

TEST(JpegEncodeStructure, RefusedBeforeAnyByte) {
  struct Case {
    Layout layout;
    uint32_t width, height;
  };
  // Dimensions are 16-bit fields in the frame header, so 65535 is the largest. The 65536 x 0 case
  // shows that the limit holds even for a picture without pixels.
  for (const Case c : {Case{Layout::kGray8, 65536, 1}, Case{Layout::kGray8, 1, 65536},
                       Case{Layout::kRgba8Premul, 65536, 0}, Case{Layout::kRgba8Premul, 2, 70000}}) {
    FailingSink sink(SIZE_MAX);
    EXPECT_FALSE(EncodeJpeg(test::MakeImage(c.layout, c.width, c.height, Pattern::kSmooth), sink))
        << c.width << "x" << c.height;
    EXPECT_EQ(sink.attempts, 0u);
  }
  // An image whose samples do not fill its dimensions is not read at all.
  for (const Image& broken : {Image{Gray8{4, 4, {1, 2, 3}}},
                              Image{YCbCr{5, 5, ChromaRatio::k420, Bytes(25), Bytes(6), Bytes(9)}},
                              Image{Paletted{1, 1, {0}, {}}}}) {
    // The grey image has 3 of its 16 samples, one chroma plane has 6 of the 9 that 3 x 3 needs,
    // and the paletted image has one of its lists empty. Zero attempts means that the check comes
    // before the first header byte is written.
    FailingSink sink(SIZE_MAX);
    EXPECT_FALSE(EncodeJpeg(broken, sink));
    EXPECT_EQ(sink.attempts, 0u);
  }
  // The largest width still passes: the frame header has height 0x0001 and width 0xFFFF.
  MemorySink widest;
  EXPECT_TRUE(EncodeJpeg(test::MakeImage(Layout::kGray8, 65535, 1, Pattern::kSmooth), widest));
  EXPECT_EQ(test::SplitFile(widest.bytes).frameHeader,
            (Bytes{0x08, 0x00, 0x01, 0xFF, 0xFF, 0x01, 0x01, 0x11, 0x00}));
}

TEST(JpegEncodeStructure, FirstFailedWriteStopsAllWriting) {
  const Image image = test::MakeImage(Layout::kRgba8Premul, 300, 200, Pattern::kNoise);
  const Bytes whole = Encode(image);
  // More than five full buffers are needed so that the fifth write is still a full 4096 bytes and
  // not the shorter final flush.
  ASSERT_GT(whole.size(), 5 * 4096u);
  for (size_t failFrom : {1, 2, 5}) {
    FailingSink sink(failFrom);
    EXPECT_FALSE(EncodeJpeg(image, sink)) << failFrom;
    // Equality shows that nothing follows the refused write, not even the final flush.
    EXPECT_EQ(sink.attempts, failFrom);
    EXPECT_EQ(sink.sizes, std::vector<size_t>(failFrom, 4096));
    // The bytes before the failure are the true start of the file: with failFrom 5, the first 4 *
    // 4096 = 16384.
    EXPECT_EQ(sink.accepted, Slice(whole, 0, 4096 * (failFrom - 1)));
  }
  // A file shorter than the buffer goes out in the final flush alone.
  FailingSink small(1);
  EXPECT_FALSE(EncodeJpeg(test::MakeImage(Layout::kGray8, 8, 8, Pattern::kSmooth), small));
  EXPECT_EQ(small.attempts, 1u);
}

// The output is made once, by the encoder: the same bytes whoever writes
// them; a refused image still makes it, and writes nothing; an output that
// cannot be made fails the encode.
TEST(JpegEncodeStructure, OutputMadeOnceByTheEncoder) {
  const Image image = test::MakeImage(Layout::kYCbCr420, 300, 200, Pattern::kNoise);
  const Bytes whole = Encode(image);
  for (unsigned workers : {1u, 0u}) {
    MemorySink sink;
    int opened = 0;
    // The opener hands out a pointer to a sink that the test owns, so the sink has to outlive the
    // encode call.
    const SinkOpener open = [&]() -> ByteSink* {
      ++opened;
      return &sink;
    };
    EXPECT_TRUE(jpeg_enc::EncodeJpegWithWorkers(image, open, workers));
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(sink.bytes == whole) << workers << " workers";

    int refusedOpens = 0;
    MemorySink refusedSink;
    const SinkOpener openRefused = [&]() -> ByteSink* {
      ++refusedOpens;
      return &refusedSink;
    };
    // The samples do fill 65536 x 1, so the width alone causes the refusal.
    EXPECT_FALSE(jpeg_enc::EncodeJpegWithWorkers(Gray8{65536, 1, Bytes(65536, 0)}, openRefused,
                                                 workers));
    EXPECT_EQ(refusedOpens, 1);
    EXPECT_TRUE(refusedSink.bytes.empty());

    int failedOpens = 0;
    // A null sink reports that the output could not be made. The encode must return false without
    // asking a second time.
    const SinkOpener cannotOpen = [&]() -> ByteSink* {
      ++failedOpens;
      return nullptr;
    };
    EXPECT_FALSE(jpeg_enc::EncodeJpegWithWorkers(image, cannotOpen, workers));
    EXPECT_EQ(failedOpens, 1);
  }
}

// ---------------------------------------------------------------------------

double Psnr(const Bytes& a, const Bytes& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * double(a[i] - b[i]);
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / std::max(sum, 1e-9));
}

TEST(JpegEncodeDecodes, SmoothPictureComesBackClose) {
  // Neither side is a multiple of 8, so the picture ends inside a block at the right and at the
  // bottom.
  const uint32_t w = 123, h = 77;
  Rgba8Premul rgba{w, h, {}};
  Gray8 grey{w, h, {}};
  Bytes rgb;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        // The value stays between 38 and 218, so the conversion to a byte cannot overflow. The
        // channel number shifts the phase, which makes the three channels differ.
        const double v = 128 + 90 * std::sin(x / 11.0 + c) * std::cos(y / 9.0 - c);
        rgb.push_back(static_cast<uint8_t>(v));
        rgba.pix.push_back(static_cast<uint8_t>(v));
      }
      // With full alpha the premultiplied samples equal the plain ones, so the decoded picture can
      // be compared with `rgb` directly.
      rgba.pix.push_back(255);
      // The last three bytes of `rgb` are this pixel's channels, so size - 2 picks the middle one
      // as the grey value.
      grey.pix.push_back(rgb[rgb.size() - 2]);
    }
  }
  const auto colour = test::LibjpegDecode(Encode(rgba));
  ASSERT_TRUE(colour.has_value());
  EXPECT_EQ(colour->width, w);
  EXPECT_EQ(colour->height, h);
  // Must stop the test on a mismatch, since Psnr walks both buffers by the size of the first.
  ASSERT_EQ(colour->components, 3u);
  // 32 dB allows a root mean square error of about 6.4 per sample; the 36 dB for grey below allows
  // about 4.
  EXPECT_GT(Psnr(colour->pixels, rgb), 32.0);

  const auto decodedGrey = test::LibjpegDecode(Encode(grey));
  ASSERT_TRUE(decodedGrey.has_value());
  ASSERT_EQ(decodedGrey->components, 1u);
  EXPECT_EQ(decodedGrey->width, w);
  EXPECT_GT(Psnr(decodedGrey->pixels, grey.pix), 36.0);
}

// ---------------------------------------------------------------------------

TEST(JpegEncodeThreads, SameBytesWithAnyNumberOfWorkers) {
  struct Case {
    Layout layout;
    uint32_t width, height;
  };
  // Tall and very wide pictures run through several coefficient chunks.
  for (const Case c : {Case{Layout::kRgba8Premul, 1000, 3000}, Case{Layout::kGray8, 65535, 80},
                       Case{Layout::kYCbCr420, 65535, 40}, Case{Layout::kCmyk8, 333, 100}}) {
    const Image image = test::MakeImage(c.layout, c.width, c.height, Pattern::kNoise);
    MemorySink single;
    // The run with one worker is the reference for the others, so the test ends here if it fails.
    ASSERT_TRUE(jpeg_enc::EncodeJpegWithWorkers(image, single, 1));
    for (unsigned workers : {0u, 3u, 16u}) {
      MemorySink many;
      ASSERT_TRUE(jpeg_enc::EncodeJpegWithWorkers(image, many, workers));
      EXPECT_TRUE(many.bytes == single.bytes)
          << test::LayoutName(c.layout) << " " << c.width << "x" << c.height << ", " << workers
          << " workers";
    }
  }
}

// Lines read from a held grey or YCbCr 4:4:4 image, counting the calls.
class HeldLines final : public PlaneLineSource {
 public:
  // Keeps a reference, so the image must outlive this object and a temporary must not be passed.
  explicit HeldLines(const Image& image) : image_(image) {}

  uint32_t LineWidth() const override { return WidthOf(image_); }
  uint32_t LineCount() const override { return HeightOf(image_); }
  int PlaneCount() const override { return std::holds_alternative<Gray8>(image_) ? 1 : 3; }
  // Each plane buffer must hold LineWidth() bytes, and `row` must be below LineCount(). Chroma
  // rows are found with the luma width, which is right for 4:4:4 only; another layout than grey or
  // YCbCr makes std::get throw.
  void MakeLine(uint32_t row, uint8_t* const* planes) const override {
    const size_t w = LineWidth();
    ++calls_;
    if (const auto* grey = std::get_if<Gray8>(&image_)) {
      std::copy_n(grey->pix.data() + row * w, w, planes[0]);
      return;
    }
    const YCbCr& ycc = std::get<YCbCr>(image_);
    std::copy_n(ycc.y.data() + row * w, w, planes[0]);
    std::copy_n(ycc.cb.data() + row * w, w, planes[1]);
    std::copy_n(ycc.cr.data() + row * w, w, planes[2]);
  }
  size_t calls() const { return calls_; }

 private:
  const Image& image_;
  // Mutable because MakeLine is const, and atomic because several workers may ask for lines at the
  // same time.
  mutable std::atomic<size_t> calls_{0};
};

// Lines made as they are read give the bytes of the image held whole, with
// edges to extend at the right and the bottom and for any number of
// workers; every line is asked for.
TEST(JpegEncodeLines, SameBytesAsTheHeldImage) {
  struct Case {
    Layout layout;
    uint32_t width, height;
  };
  // 1000 x 750 leaves 6 rows in the last row of blocks, 37 x 17 is uneven both ways, 1 x 1 is
  // nearly all extension, and 1000 x 0 has no line to read.
  for (const Case c : {Case{Layout::kYCbCr444, 1000, 750}, Case{Layout::kYCbCr444, 37, 17},
                       Case{Layout::kGray8, 1000, 13}, Case{Layout::kYCbCr444, 1, 1},
                       Case{Layout::kGray8, 1000, 0}}) {
    const Image image = test::MakeImage(c.layout, c.width, c.height, Pattern::kNoise);
    MemorySink held;
    ASSERT_TRUE(jpeg_enc::EncodeJpegWithWorkers(image, held, 1));
    for (unsigned workers : {1u, 0u, 5u}) {
      const HeldLines lines(image);
      MemorySink made;
      ASSERT_TRUE(jpeg_enc::EncodeJpegLinesWithWorkers(lines, made, workers));
      const std::string name = std::string(test::LayoutName(c.layout)) + " " +
                               std::to_string(c.width) + "x" + std::to_string(c.height) + ", " +
                               std::to_string(workers) + " workers";
      EXPECT_TRUE(made.bytes == held.bytes) << name;
      // Calls are counted, not distinct rows, and a line may be requested more than once, hence a
      // lower bound.
      EXPECT_GE(lines.calls(), c.height) << name;
    }
  }
}

// ---------------------------------------------------------------------------

// The quantiser's multiplication by reciprocals against plain division, for
// every divisor in use and every value of 16 bits (the transform stays well
// inside); the vector quantiser gives the same coefficients and mask.
TEST(JpegEncodeQuantise, MatchesRoundedDivisionEverywhere) {
  for (const auto* table : {&jpeg_enc::kLumaQuant, &jpeg_enc::kChromaQuant}) {
    const jpeg_enc::Quantiser q = jpeg_enc::MakeQuantiser(*table);
    int32_t dct[64];
    int16_t out[64];
    for (int32_t a = -32767; a <= 32767; ++a) {
      // Filling the block with one value tests it against all 64 divisors of the table in a single
      // call.
      for (int32_t& v : dct) v = a;
      const uint64_t mask = jpeg_enc::Quantise(dct, q, out);
      uint64_t nonzeroAc = 0;
      for (int k = 0; k < 64; ++k) {
        const int32_t d = 8 * (*table)[k];
        // Halves round away from zero, the same for both signs. With a table entry of 8, d is 64:
        // 31 gives 0, 32 gives 1 and -32 gives -1. Negating first matters because integer division
        // truncates toward zero.
        const int32_t expected = a >= 0 ? (a + d / 2) / d : -((-a + d / 2) / d);
        ASSERT_EQ(out[k], expected) << "a " << a << " d " << d;
        // Bit k of the mask marks a nonzero coefficient k. The DC coefficient, k = 0, is left out
        // even when it is nonzero.
        if (k > 0 && expected != 0) nonzeroAc |= uint64_t{1} << k;
      }
      ASSERT_EQ(mask, nonzeroAc) << "a " << a;
#if defined(R1K_JPEG_FDCT_AVX2)
      // Building the vector code does not mean that the processor can run it, so it is also
      // checked at run time.
      if (jpeg_enc::FdctAvx2Available()) {
        int16_t vector[64];
        ASSERT_EQ(jpeg_enc::QuantiseAvx2(dct, q, vector), mask) << "a " << a;
        ASSERT_TRUE(std::equal(vector, vector + 64, out)) << "a " << a;
      }
#endif
    }
  }
}

#if defined(R1K_JPEG_FDCT_AVX2)
// The vector transform against the scalar one on flat, extreme, striped and
// random blocks, read with a stride as the encoder reads its strips.
TEST(JpegEncodeTransform, VectorTransformEqualsScalar) {
  if (!jpeg_enc::FdctAvx2Available()) GTEST_SKIP() << "no AVX2";
  // Eight rows with a stride of 13: the block is the first 8 columns, and the other 5 hold pattern
  // bytes that would change the result if the transform read them as part of the block.
  std::vector<std::array<uint8_t, 8 * 13>> blocks;
  uint32_t state = 12345;
  for (int kind = 0; kind < 2000; ++kind) {
    std::array<uint8_t, 8 * 13> b{};
    for (size_t i = 0; i < b.size(); ++i) {
      // A linear congruential generator with a fixed start, wrapping at 32 bits, so a failure
      // repeats with the same blocks. It steps for every byte, even in patterns that do not use
      // the noise.
      state = state * 1103515245u + 12345u;
      const uint8_t noise = static_cast<uint8_t>(state >> 24);
      const size_t x = i % 13, y = i / 13;
      switch (kind % 5) {
        // kind % 5 picks the pattern, giving 400 blocks of each. Here the parity of `kind`
        // alternates between black and white: 0 gives 0, 5 gives 255.
        case 0: b[i] = kind % 2 ? 255 : 0; break;
        case 1: b[i] = (x + y) % 2 ? 255 : 0; break;
        case 2: b[i] = x % 2 ? 0 : 255; break;
        // A slanted ramp that wraps past 255: x = 7, y = 7 gives 336, stored as 80.
        case 3: b[i] = static_cast<uint8_t>(x * 31 + y * 17); break;
        default: b[i] = noise; break;
      }
    }
    blocks.push_back(b);
  }
  for (const auto& b : blocks) {
    int32_t scalar[64], vector[64];
    jpeg_enc::ForwardDct(b.data(), 13, scalar);
    jpeg_enc::ForwardDctAvx2(b.data(), 13, vector);
    // Exact equality, not a tolerance: the encoder's bytes must not depend on which transform the
    // processor allows.
    for (int k = 0; k < 64; ++k) ASSERT_EQ(vector[k], scalar[k]) << "coefficient " << k;
  }
}
#endif

}  // namespace
}  // namespace r1k
