// JPEG through the whole program: grey, YCbCr at every chroma ratio, RGB,
// CMYK and YCCK inputs, baseline and progressive, exactly 1000 pixels wide
// and at another width. Each written file must be a baseline JPEG with
// exactly SOI DQT SOF0 DHT SOS data EOI, 4:2:0 colour or one grey
// component, and a picture close to the input's.
#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/jpeg_files.h"
#include "e2e/resize_run.h"

namespace r1k::test {
namespace {

using Sampling = std::vector<std::pair<int, int>>;

// A smooth colour picture as a function of the position (u, v) in 0..1.
struct Rgb {
  double r, g, b;
};
Rgb SmoothColour(double u, double v) {
  constexpr double kTau = 6.283185307179586;
  return {128 + 80 * std::sin(kTau * (0.8 * u + 0.3 * v)),
          128 + 80 * std::cos(kTau * (0.5 * u - 0.6 * v)),
          128 + 80 * std::sin(kTau * 1.1 * u + 1.0) * std::cos(kTau * 0.4 * v)};
}
double Luma(const Rgb& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }
// The ink that a CMYK file stores (libjpeg keeps the values as given; the
// program reads them as 255 minus ink): with black 215 + 40 u, the colour
// the program sees is ink * black / 255, which is SmoothColour again.
double Black(double u) { return 215 + 40 * u; }
uint8_t Byte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

enum class Kind { kGrey, kYCbCr, kRgb, kCmyk };

struct JpegRow {
  const char* name;
  Kind kind;
  J_COLOR_SPACE stored;
  Sampling sampling;
  bool progressive = false;
  bool adobeMarker = true;
};

JpegInput MakeInput(const JpegRow& row, uint32_t width, uint32_t height) {
  JpegInput in;
  in.pixels = row.kind == Kind::kGrey ? JCS_GRAYSCALE : row.kind == Kind::kCmyk ? JCS_CMYK : JCS_RGB;
  in.stored = row.stored;
  in.sampling = row.sampling;
  in.progressive = row.progressive;
  in.adobeMarker = row.adobeMarker;
  in.width = width;
  in.height = height;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const double u = (x + 0.5) / width, v = (y + 0.5) / height;
      const Rgb c = SmoothColour(u, v);
      if (row.kind == Kind::kGrey) {
        in.samples.push_back(Byte(Luma(c)));
      } else if (row.kind == Kind::kCmyk) {
        const double k = Black(u);
        for (double channel : {c.r, c.g, c.b}) in.samples.push_back(Byte(channel * 255 / k));
        in.samples.push_back(Byte(k));
      } else {
        for (double channel : {c.r, c.g, c.b}) in.samples.push_back(Byte(channel));
      }
    }
  }
  return in;
}

// The colour a decoded picture shows: grey or RGB as decoded, CMYK as the
// program reads it (ink * black / 255 of the stored values).
std::vector<double> Shown(const DecodedJpeg& d) {
  std::vector<double> out;
  for (size_t i = 0; i < d.samples.size(); i += d.channels) {
    if (d.channels == 4) {
      for (int c = 0; c < 3; ++c) out.push_back(d.samples[i + c] * d.samples[i + 3] / 255.0);
    } else {
      for (int c = 0; c < d.channels; ++c) out.push_back(d.samples[i + c]);
    }
  }
  return out;
}

double Psnr(const std::vector<double>& a, const std::vector<double>& b) {
  double squares = 0;
  for (size_t i = 0; i < a.size(); ++i) squares += (a[i] - b[i]) * (a[i] - b[i]);
  const double mse = squares / static_cast<double>(a.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Baseline layout of a written file: the segment order exactly, DQT with
// both quality-75 tables, SOF0 with 4:2:0 colour or one grey component,
// DHT with the luminance tables (and the chrominance ones for colour), SOS.
void ExpectBaselineLayout(const std::vector<uint8_t>& file, bool grey, uint32_t width, uint32_t height) {
  const std::optional<std::vector<JpegSegment>> split = SplitJpegSegments(file);
  ASSERT_TRUE(split.has_value()) << "broken segment layout";
  const std::vector<JpegSegment>& s = *split;
  std::vector<int> markers;
  for (const JpegSegment& segment : s) markers.push_back(segment.marker);
  ASSERT_EQ(markers, (std::vector<int>{0xD8, 0xDB, 0xC0, 0xC4, 0xDA, 0xD9}));

  const std::vector<uint8_t>& dqt = s[1].payload;
  ASSERT_EQ(dqt.size(), 130u);
  EXPECT_EQ(std::vector<uint8_t>(dqt.begin(), dqt.begin() + 9), (std::vector<uint8_t>{0, 8, 6, 6, 7, 6, 5, 8, 7}));
  EXPECT_EQ(std::vector<uint8_t>(dqt.begin() + 65, dqt.begin() + 70), (std::vector<uint8_t>{1, 9, 9, 9, 12}));

  const uint8_t hh = static_cast<uint8_t>(height >> 8), hl = static_cast<uint8_t>(height);
  const uint8_t wh = static_cast<uint8_t>(width >> 8), wl = static_cast<uint8_t>(width);
  const std::vector<uint8_t> sof =
      grey ? std::vector<uint8_t>{8, hh, hl, wh, wl, 1, 1, 0x11, 0}
           : std::vector<uint8_t>{8, hh, hl, wh, wl, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
  EXPECT_EQ(s[2].payload, sof);

  std::vector<int> tableIds;  // class and slot byte of each Huffman table, in order
  const std::vector<uint8_t>& dht = s[3].payload;
  for (size_t pos = 0; pos + 17 <= dht.size();) {
    tableIds.push_back(dht[pos]);
    size_t values = 0;
    for (int i = 1; i <= 16; ++i) values += dht[pos + i];
    pos += 17 + values;
  }
  EXPECT_EQ(dht.size() + 2, grey ? 0xD2u : 0x1A2u);
  EXPECT_EQ(tableIds, grey ? (std::vector<int>{0x00, 0x10}) : (std::vector<int>{0x00, 0x10, 0x01, 0x11}));

  const std::vector<uint8_t> sos = grey ? std::vector<uint8_t>{1, 1, 0, 0, 0x3F, 0}
                                        : std::vector<uint8_t>{3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3F, 0};
  EXPECT_EQ(s[4].payload, sos);
}

const JpegRow kRows[] = {
    {"grey", Kind::kGrey, JCS_GRAYSCALE, {}},
    {"ycbcr444", Kind::kYCbCr, JCS_YCbCr, {{1, 1}, {1, 1}, {1, 1}}},
    {"ycbcr440", Kind::kYCbCr, JCS_YCbCr, {{1, 2}, {1, 1}, {1, 1}}},
    {"ycbcr422", Kind::kYCbCr, JCS_YCbCr, {{2, 1}, {1, 1}, {1, 1}}},
    {"ycbcr420", Kind::kYCbCr, JCS_YCbCr, {{2, 2}, {1, 1}, {1, 1}}},
    {"ycbcr411", Kind::kYCbCr, JCS_YCbCr, {{4, 1}, {1, 1}, {1, 1}}},
    {"ycbcr410", Kind::kYCbCr, JCS_YCbCr, {{4, 2}, {1, 1}, {1, 1}}},
    {"rgb_adobe", Kind::kRgb, JCS_RGB, {}},
    {"rgb_component_ids", Kind::kRgb, JCS_RGB, {}, false, false},
    {"cmyk_adobe", Kind::kCmyk, JCS_CMYK, {}},
    {"ycck_adobe", Kind::kCmyk, JCS_YCCK, {}},
    {"progressive_grey", Kind::kGrey, JCS_GRAYSCALE, {}, true},
    {"progressive_ycbcr420", Kind::kYCbCr, JCS_YCbCr, {{2, 2}, {1, 1}, {1, 1}}, true},
};

struct Size {
  uint32_t width, height, outHeight;
};
const Size kSizes[] = {{1000, 64, 64}, {640, 48, 75}};

void PrintTo(const JpegRow& row, std::ostream* out) { *out << row.name; }
void PrintTo(const Size& size, std::ostream* out) { *out << size.width << " x " << size.height; }

class JpegEndToEnd : public testing::TestWithParam<std::tuple<JpegRow, Size>> {};

TEST_P(JpegEndToEnd, WritesABaselineFileOfTheSamePicture) {
  const auto& [row, size] = GetParam();
  const std::vector<uint8_t> inputFile = CompressJpeg(MakeInput(row, size.width, size.height));
  ASSERT_FALSE(inputFile.empty());
  const std::optional<DecodedJpeg> input = DecompressJpeg(inputFile);
  ASSERT_TRUE(input.has_value());
  ASSERT_EQ(input->progressive, row.progressive);

  TempDir dir;
  const ResizeOutcome outcome = ResizeBytes(dir, inputFile, "photo.jpg");
  EXPECT_EQ(outcome.run.status, 0);
  EXPECT_EQ(outcome.run.err, "");
  ASSERT_EQ(outcome.outFiles.size(), 1u);
  EXPECT_TRUE(IsSecondsName(outcome.outFiles[0], ".jpg")) << outcome.outFiles[0];
  EXPECT_EQ(outcome.printedPath, dir / ("out/" + outcome.outFiles[0]));
  const bool grey = row.kind == Kind::kGrey;
  ExpectBaselineLayout(outcome.written, grey, 1000, size.outHeight);

  const std::optional<DecodedJpeg> written = DecompressJpeg(outcome.written);
  ASSERT_TRUE(written.has_value()) << "libjpeg cannot read the written file";
  EXPECT_FALSE(written->progressive);
  ASSERT_EQ(written->width, 1000u);
  ASSERT_EQ(written->height, size.outHeight);
  ASSERT_EQ(written->channels, grey ? 1 : 3);

  // Exactly 1000 wide: the same picture as the decoded input. Otherwise the
  // smooth picture at the centres of the output pixels.
  std::vector<double> expected;
  if (size.width == 1000) {
    expected = Shown(*input);
  } else {
    const double scale = size.width / 1000.0;
    for (uint32_t y = 0; y < size.outHeight; ++y) {
      for (uint32_t x = 0; x < 1000; ++x) {
        const Rgb c = SmoothColour((x + 0.5) / 1000, (y + 0.5) * scale / size.height);
        if (grey) {
          expected.push_back(Luma(c));
        } else {
          expected.insert(expected.end(), {c.r, c.g, c.b});
        }
      }
    }
  }
  const double psnr = Psnr(Shown(*written), expected);
  EXPECT_GT(psnr, size.width == 1000 ? 35.0 : 30.0) << "PSNR in dB";
}

std::string RowName(const testing::TestParamInfo<std::tuple<JpegRow, Size>>& info) {
  const auto& [row, size] = info.param;
  return std::string(row.name) + "_" + std::to_string(size.width) + "x" + std::to_string(size.height);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, JpegEndToEnd,
                         testing::Combine(testing::ValuesIn(kRows), testing::ValuesIn(kSizes)), RowName);

// Inputs the decoder refuses: no output file, an empty line, status 0.
TEST(JpegRefused, NothingIsWritten) {
  const JpegRow cmykWithoutAdobe = {"cmyk", Kind::kCmyk, JCS_CMYK, {}, false, false};
  const std::vector<uint8_t> noAdobe = CompressJpeg(MakeInput(cmykWithoutAdobe, 64, 16));
  ASSERT_FALSE(noAdobe.empty());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"four components without APP14", noAdobe},
      {"12-bit samples", ReadFileBytes(Fixture("jpeg/monkey12.jpg"))},
      {"arithmetic coding", ReadFileBytes(Fixture("jpeg/testimgari.jpg"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    TempDir dir;
    const ResizeOutcome outcome = ResizeBytes(dir, c.bytes, "photo.jpg");
    EXPECT_EQ(outcome.run.out, "\n");
    EXPECT_EQ(outcome.run.err, "");
    EXPECT_EQ(outcome.run.status, 0);
    EXPECT_TRUE(outcome.outFiles.empty());
  }
}

// 4000 x 1 resamples to 1000 x 0: SOF0 says height 0, no entropy-coded
// data, EOI, and the path is printed.
TEST(JpegDimensions, ZeroHeightIsWrittenAndPrinted) {
  for (const JpegRow& row : {kRows[0], kRows[4]}) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const ResizeOutcome outcome = ResizeBytes(dir, CompressJpeg(MakeInput(row, 4000, 1)));
    ASSERT_EQ(outcome.outFiles.size(), 1u);
    EXPECT_EQ(outcome.printedPath, dir / ("out/" + outcome.outFiles[0]));
    ExpectBaselineLayout(outcome.written, row.kind == Kind::kGrey, 1000, 0);
    const std::optional<std::vector<JpegSegment>> segments = SplitJpegSegments(outcome.written);
    ASSERT_TRUE(segments.has_value());
    EXPECT_EQ(segments->at(4).entropyBytes, 0u);
  }
}

// Exif, ICC, comments, a JFIF header and restart markers in the input leave
// no trace: the output has exactly the baseline segments.
TEST(JpegMetadata, NothingOfTheInputsSegmentsReachesTheOutput) {
  const std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  std::vector<uint8_t> icc = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
  icc.resize(icc.size() + 64, 0);
  for (uint32_t width : {1000u, 700u}) {
    SCOPED_TRACE(width);
    JpegInput in = MakeInput(kRows[4], width, 40);
    in.markers = {{JPEG_APP0 + 1, exif}, {JPEG_APP0 + 2, icc}, {JPEG_COM, {'h', 'i'}}};
    in.restartInterval = 3;
    const std::vector<uint8_t> file = CompressJpeg(in);
    ASSERT_NE(std::search(file.begin(), file.end(), exif.begin(), exif.begin() + 4), file.end());
    TempDir dir;
    const ResizeOutcome outcome = ResizeBytes(dir, file);
    ASSERT_EQ(outcome.outFiles.size(), 1u);
    ExpectBaselineLayout(outcome.written, false, 1000, width == 1000 ? 40 : 57);
  }
}

// 15 x 1000 resamples to 1000 x 66667, beyond the 65535 rows a JPEG can
// say: the encoder refuses before writing, the created file stays empty and
// the line is empty.
TEST(JpegDimensions, HeightBeyondTheFrameLimitLeavesAnEmptyFile) {
  TempDir dir;
  const ResizeOutcome outcome = ResizeBytes(dir, CompressJpeg(MakeInput(kRows[0], 15, 1000)));
  EXPECT_EQ(outcome.run.out, "\n");
  EXPECT_EQ(outcome.run.status, 0);
  ASSERT_EQ(outcome.outFiles.size(), 1u);
  EXPECT_TRUE(outcome.written.empty());
}

TEST(JpegDimensions, HeightFollowsTheScale) {
  struct Case {
    uint32_t width, height, outHeight;
  };
  const Case cases[] = {{800, 600, 750}, {600, 401, 669}, {500, 333, 666}, {999, 1, 1}, {2000, 999, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    TempDir dir;
    const ResizeOutcome outcome = ResizeBytes(dir, CompressJpeg(MakeInput(kRows[4], c.width, c.height)));
    ASSERT_EQ(outcome.outFiles.size(), 1u);
    const std::optional<DecodedJpeg> written = DecompressJpeg(outcome.written);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->width, 1000u);
    EXPECT_EQ(written->height, c.outHeight);
  }
}

}  // namespace
}  // namespace r1k::test
