// Exactness of the JPEG path to the byte. The inputs are made of flat 8 x 8
// blocks at quality 100, so that their decoded planes are known exactly;
// the layout the decoder must yield is worked out here (colour read as
// YCbCr, RGB, CMYK or YCCK), resampled by the Python reference when the
// input is not 1000 wide, turned into the encoder's Y, Cb and Cr samples,
// padded and subsampled 4:2:0 as the encoder must, and coded by
// libjpeg-turbo's raw-data interface at quality 75. The written file's
// entropy-coded data must be the same bytes.
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/jpeg_files.h"
#include "e2e/jpeg_raw.h"
#include "e2e/reference.h"
#include "e2e/resize_run.h"

namespace r1k::test {
namespace {

using Sampling = std::vector<std::pair<int, int>>;

enum class Source { kGrey, kYCbCr, kRgb, kCmyk, kYcck };

struct ExactRow {
  const char* name;
  Source source;
  Sampling sampling;
  bool progressive = false;
  unsigned restartInterval = 0;
  // The file's markers, when they are not libjpeg's defaults for the colour
  // read: the colour space whose defaults apply, JFIF and Adobe segments on
  // or off, the component identifiers.
  J_COLOR_SPACE written = JCS_UNKNOWN;
  int jfif = -1, adobe = -1;
  std::vector<int> componentIds = {};
};

void PrintTo(const ExactRow& row, std::ostream* out) { *out << row.name; }

// Interleaved pixels of one layout: gray8 (1 channel), ycbcr (3, chroma
// already at full resolution), premul8 (RGBA), premul16 (RGBA), cmyk.
struct Pixels {
  std::string kind;
  uint32_t width = 0, height = 0;
  int channels = 0;
  std::vector<uint32_t> samples;
  uint32_t at(uint32_t x, uint32_t y, int c) const { return samples[(size_t{y} * width + x) * channels + c]; }
};

uint8_t Clamp8(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// JFIF RGB to YCbCr in 16.16 fixed point.
void RgbToYCbCr(int64_t r, int64_t g, int64_t b, uint8_t* out) {
  out[0] = Clamp8((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
  out[1] = Clamp8((-11056 * r - 21712 * g + 32768 * b + 8421376) >> 16);
  out[2] = Clamp8((32768 * r - 27440 * g - 5328 * b + 8421376) >> 16);
}

// The Y, Cb and Cr the encoder takes for each pixel of a layout.
std::vector<Plane> EncoderSamples(const Pixels& p) {
  std::vector<Plane> planes(p.kind == "gray8" ? 1 : 3, Plane{p.width, p.height, {}});
  for (Plane& plane : planes) plane.v.resize(size_t{p.width} * p.height);
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      const size_t i = size_t{y} * p.width + x;
      uint8_t ycc[3] = {0, 0, 0};
      if (p.kind == "gray8") {
        ycc[0] = static_cast<uint8_t>(p.at(x, y, 0));
      } else if (p.kind == "ycbcr" || p.kind == "ycbcr444") {
        for (int c = 0; c < 3; ++c) ycc[c] = static_cast<uint8_t>(p.at(x, y, c));
      } else if (p.kind == "premul8") {
        RgbToYCbCr(p.at(x, y, 0), p.at(x, y, 1), p.at(x, y, 2), ycc);
      } else if (p.kind == "premul16") {
        RgbToYCbCr(p.at(x, y, 0) >> 8, p.at(x, y, 1) >> 8, p.at(x, y, 2) >> 8, ycc);
      } else {  // cmyk: the 16-bit colour's high bytes
        const uint32_t k = p.at(x, y, 3);
        auto channel = [k](uint32_t ink) { return ((65535 - 257 * ink) * (65535 - 257 * k) / 65535) >> 8; };
        RgbToYCbCr(channel(p.at(x, y, 0)), channel(p.at(x, y, 1)), channel(p.at(x, y, 2)), ycc);
      }
      for (size_t c = 0; c < planes.size(); ++c) planes[c].v[i] = ycc[c];
    }
  }
  return planes;
}

// The entropy-coded data the encoder must write: grey in 8 x 8 blocks,
// colour in 16 x 16 MCUs with chroma averaged over 2 x 2, the edges repeated.
std::vector<uint8_t> ExpectedEntropyData(const std::vector<Plane>& samples) {
  const bool grey = samples.size() == 1;
  const uint32_t unit = grey ? 8 : 16;
  const uint32_t width = (samples[0].width + unit - 1) / unit * unit;
  const uint32_t height = (samples[0].height + unit - 1) / unit * unit;
  RawJpeg out;
  out.space = grey ? JCS_GRAYSCALE : JCS_YCbCr;
  out.sampling = grey ? Sampling{{1, 1}} : Sampling{{2, 2}, {1, 1}, {1, 1}};
  out.width = width;
  out.height = height;
  out.quality = 75;
  out.markers = false;
  Plane luma{width, height, std::vector<uint8_t>(size_t{width} * height)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) luma.v[size_t{y} * width + x] = samples[0].at(x, y);
  }
  out.planes.push_back(luma);
  for (size_t c = 1; c < samples.size(); ++c) {
    Plane chroma{width / 2, height / 2, std::vector<uint8_t>(size_t{width / 2} * (height / 2))};
    for (uint32_t y = 0; y < height / 2; ++y) {
      for (uint32_t x = 0; x < width / 2; ++x) {
        const Plane& s = samples[c];
        const uint32_t sum = s.at(2 * x, 2 * y) + s.at(2 * x + 1, 2 * y) + s.at(2 * x, 2 * y + 1) +
                             s.at(2 * x + 1, 2 * y + 1);
        chroma.v[size_t{y} * (width / 2) + x] = static_cast<uint8_t>((sum + 2) >> 2);
      }
    }
    out.planes.push_back(chroma);
  }
  return EntropyCodedData(EncodeRawJpeg(out));
}

struct Input {
  std::vector<uint8_t> file;
  Pixels decoded;        // the layout the decoder must yield
  std::string json;      // the same for the Python reference
};

void AppendJsonList(std::ostringstream& out, const char* key, const std::vector<uint8_t>& values) {
  out << ",\"" << key << "\":[";
  for (size_t i = 0; i < values.size(); ++i) out << (i ? "," : "") << int{values[i]};
  out << ']';
}

Input MakeInput(const ExactRow& row, uint32_t width, uint32_t height) {
  std::mt19937 random(11);
  RawJpeg raw;
  raw.space = row.source == Source::kGrey   ? JCS_GRAYSCALE
              : row.source == Source::kRgb  ? JCS_RGB
              : row.source == Source::kCmyk ? JCS_CMYK
              : row.source == Source::kYcck ? JCS_YCCK
                                            : JCS_YCbCr;
  if (row.written != JCS_UNKNOWN) raw.space = row.written;
  raw.jfif = row.jfif;
  raw.adobe = row.adobe;
  raw.componentIds = row.componentIds;
  raw.sampling = row.sampling;
  raw.progressive = row.progressive;
  raw.restartInterval = row.restartInterval;
  raw.width = width;
  raw.height = height;
  int maxH = 1, maxV = 1;
  for (const auto& [h, v] : row.sampling) maxH = std::max(maxH, h), maxV = std::max(maxV, v);
  for (const auto& [h, v] : row.sampling) {
    raw.planes.push_back(BlockyPlane((width * h + maxH - 1) / maxH, (height * v + maxV - 1) / maxV, random));
  }
  Input in;
  in.file = EncodeRawJpeg(raw);

  Pixels& d = in.decoded;
  d.width = width;
  d.height = height;
  std::ostringstream json;
  json << "{\"width\":" << width << ",\"height\":" << height;
  const std::vector<Plane>& p = raw.planes;
  if (row.source == Source::kYCbCr) {
    const int bw = maxH / row.sampling[1].first, bh = maxV / row.sampling[1].second;
    d.kind = "ycbcr";
    d.channels = 3;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        d.samples.insert(d.samples.end(), {p[0].at(x, y), p[1].at(x / bw, y / bh), p[2].at(x / bw, y / bh)});
      }
    }
    json << ",\"layout\":\"ycbcr\",\"ratio\":[" << bw << ',' << bh << ']';
    AppendJsonList(json, "y", p[0].v);
    AppendJsonList(json, "cb", p[1].v);
    AppendJsonList(json, "cr", p[2].v);
  } else {
    d.kind = row.source == Source::kGrey ? "gray8" : row.source == Source::kRgb ? "premul8" : "cmyk";
    d.channels = row.source == Source::kGrey ? 1 : 4;
    std::vector<uint8_t> samples;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        // Each component's sample covering the pixel.
        auto s = [&](int c) { return p[c].at(x * row.sampling[c].first / maxH, y * row.sampling[c].second / maxV); };
        if (row.source == Source::kGrey) {
          samples.push_back(s(0));
        } else if (row.source == Source::kRgb) {
          samples.insert(samples.end(), {s(0), s(1), s(2), 255});
        } else if (row.source == Source::kCmyk) {
          samples.insert(samples.end(), {static_cast<uint8_t>(255 - s(0)), static_cast<uint8_t>(255 - s(1)),
                                         static_cast<uint8_t>(255 - s(2)), static_cast<uint8_t>(255 - s(3))});
        } else {  // YCCK: the YCbCr-to-RGB conversion of the first three, 255 minus the fourth
          const int64_t luma = s(0), u = s(1) - 128, v = s(2) - 128;
          samples.insert(samples.end(), {Clamp8((65793 * luma + 91881 * v) >> 16),
                                         Clamp8((65793 * luma - 22554 * u - 46802 * v) >> 16),
                                         Clamp8((65793 * luma + 116130 * u) >> 16),
                                         static_cast<uint8_t>(255 - s(3))});
        }
      }
    }
    d.samples.assign(samples.begin(), samples.end());
    json << ",\"layout\":\"" << d.kind << '"';
    AppendJsonList(json, "samples", samples);
  }
  json << "}\n";
  in.json = json.str();
  return in;
}

// The resampler's result for a decoded layout, from the Python reference.
std::optional<Pixels> ReferenceResampled(const std::string& json, std::string* error) {
  TempDir scratch;
  {
    std::ofstream(scratch / "input.json") << json;
  }
  const RunOutput run = Run({R1K_PYTHON, ReferenceScript(), scratch / "input.json", scratch / "out.bin"});
  if (run.status != 0) {
    *error = run.err;
    return std::nullopt;
  }
  const std::vector<uint8_t> bytes = ReadFileBytes(scratch / "out.bin");
  const size_t lineEnd = std::find(bytes.begin(), bytes.end(), '\n') - bytes.begin();
  std::istringstream header(std::string(bytes.begin(), bytes.begin() + static_cast<long>(lineEnd)));
  Pixels p;
  header >> p.kind >> p.width >> p.height >> p.channels;
  for (size_t pos = lineEnd + 1; pos + 1 < bytes.size(); pos += 2) p.samples.push_back(bytes[pos] | bytes[pos + 1] << 8);
  return p;
}

const Sampling k444 = {{1, 1}, {1, 1}, {1, 1}};

const ExactRow kRows[] = {
    {"grey", Source::kGrey, {{1, 1}}},
    {"ycbcr444", Source::kYCbCr, {{1, 1}, {1, 1}, {1, 1}}},
    {"ycbcr440", Source::kYCbCr, {{1, 2}, {1, 1}, {1, 1}}},
    {"ycbcr422", Source::kYCbCr, {{2, 1}, {1, 1}, {1, 1}}},
    {"ycbcr420", Source::kYCbCr, {{2, 2}, {1, 1}, {1, 1}}},
    {"ycbcr411", Source::kYCbCr, {{4, 1}, {1, 1}, {1, 1}}},
    {"ycbcr410", Source::kYCbCr, {{4, 2}, {1, 1}, {1, 1}}},
    {"rgb", Source::kRgb, {{1, 1}, {1, 1}, {1, 1}}},
    {"cmyk", Source::kCmyk, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}},
    {"ycck", Source::kYcck, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}},
    {"ycck_subsampled", Source::kYcck, {{2, 2}, {1, 1}, {1, 1}, {2, 2}}},
    {"grey_progressive", Source::kGrey, {{1, 1}}, true},
    {"ycbcr420_progressive", Source::kYCbCr, {{2, 2}, {1, 1}, {1, 1}}, true},
    {"ycbcr422_restarts", Source::kYCbCr, {{2, 1}, {1, 1}, {1, 1}}, false, 3},
    {"grey_progressive_restarts", Source::kGrey, {{1, 1}}, true, 5},
    // How three components are read: JFIF first, then Adobe transform 0,
    // then the identifiers R, G, B; YCbCr otherwise.
    {"jfif_before_adobe_rgb", Source::kYCbCr, k444, false, 0, JCS_RGB, 1, 1},
    {"adobe_ycc_with_rgb_ids", Source::kRgb, k444, false, 0, JCS_YCbCr, 0, 1, {'R', 'G', 'B'}},
    {"adobe_rgb_with_numeric_ids", Source::kRgb, k444, false, 0, JCS_RGB, 0, 1, {1, 2, 3}},
    {"no_markers_numeric_ids", Source::kYCbCr, k444, false, 0, JCS_YCbCr, 0, 0},
    {"no_markers_rgb_ids", Source::kRgb, k444, false, 0, JCS_YCbCr, 0, 0, {'R', 'G', 'B'}},
};

struct Size {
  uint32_t width, height;
};
void PrintTo(const Size& size, std::ostream* out) { *out << size.width << " x " << size.height; }
// Whole MCUs and, with 1001 x 45 and 637 x 37, chroma blocks cut by the
// right and bottom edges.
const Size kSizes[] = {{1000, 40}, {1000, 1200}, {640, 48}, {1216, 32}, {1001, 45}, {637, 37}};

class JpegExactness : public testing::TestWithParam<std::tuple<ExactRow, Size>> {};

TEST_P(JpegExactness, EntropyCodedDataIsTheExpectedBytes) {
  const auto& [row, size] = GetParam();
  const Input input = MakeInput(row, size.width, size.height);
  ASSERT_FALSE(input.file.empty());
  ASSERT_EQ(DecompressJpeg(input.file).value().progressive, row.progressive);
  if (row.restartInterval != 0) {
    const uint8_t dri[] = {0xFF, 0xDD};
    ASSERT_NE(std::search(input.file.begin(), input.file.end(), dri, dri + 2), input.file.end());
  }
  TempDir dir;
  const ResizeOutcome outcome = ResizeBytes(dir, input.file);
  ASSERT_EQ(outcome.outFiles.size(), 1u) << "stdout [" << outcome.run.out << "]";

  Pixels result = input.decoded;
  if (size.width != 1000) {
    std::string error;
    const std::optional<Pixels> resampled = ReferenceResampled(input.json, &error);
    ASSERT_TRUE(resampled.has_value()) << error;
    result = *resampled;
  }
  const std::vector<uint8_t> expected = ExpectedEntropyData(EncoderSamples(result));
  ASSERT_FALSE(expected.empty());
  const std::vector<uint8_t> written = EntropyCodedData(outcome.written);
  const auto [w, e] = std::mismatch(written.begin(), written.end(), expected.begin(), expected.end());
  EXPECT_TRUE(w == written.end() && e == expected.end())
      << "entropy-coded data differ from byte " << (w - written.begin()) << " of " << written.size()
      << " written, " << expected.size() << " expected";
}

std::string RowName(const testing::TestParamInfo<std::tuple<ExactRow, Size>>& info) {
  const auto& [row, size] = info.param;
  return std::string(row.name) + "_" + std::to_string(size.width) + "x" + std::to_string(size.height);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, JpegExactness,
                         testing::Combine(testing::ValuesIn(kRows), testing::ValuesIn(kSizes)), RowName);

// Large enough for the resampler and the decoder to split their work (the
// 1000 x 4000 input is decoded in many batches and written as decoded), and
// a reduction by 8 (48 taps, chroma blocks merged over many of them).
INSTANTIATE_TEST_SUITE_P(Large, JpegExactness,
                         testing::Combine(testing::Values(kRows[4], kRows[5], kRows[9]),
                                          testing::Values(Size{2000, 320}, Size{8000, 40}, Size{1000, 4000})),
                         RowName);

// A tiny source enlarged 25 times: each chroma sample spreads over many
// output pixels.
INSTANTIATE_TEST_SUITE_P(Enlarged, JpegExactness,
                         testing::Combine(testing::Values(kRows[4], kRows[5], kRows[6]), testing::Values(Size{40, 8})),
                         RowName);

}  // namespace
}  // namespace r1k::test
