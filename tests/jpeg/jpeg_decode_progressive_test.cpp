// Progressive frames decoded with all scans together, band by band, give
// the samples and the verdicts of the decoder that gathers the whole
// image's coefficients scan after scan: over many progressions (successive
// approximation, spectral bands, DC scans interleaved and per component,
// end-of-band runs across bands, restart intervals, tables redefined and
// colour segments between scans), sizes and chroma ratios, with one worker
// and many.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "jpeg_decode_compare.h"
#include "jpeg_decode_edit.h"
#include "platform/jpeg/jpeg_progressive_bands.h"

namespace r1k::jpeg_test {
namespace {

bool SameImage(const Result<Image>& a, const Result<Image>& b) {
  if (a.ok() != b.ok()) return false;
  if (!a.ok()) return true;
  const Image& x = a.value();
  const Image& y = b.value();
  if (x.index() != y.index() || WidthOf(x) != WidthOf(y) || HeightOf(x) != HeightOf(y)) return false;
  if (const auto* p = std::get_if<YCbCr>(&x)) {
    const auto& q = std::get<YCbCr>(y);
    return p->ratio == q.ratio && p->y == q.y && p->cb == q.cb && p->cr == q.cr;
  }
  if (const auto* p = std::get_if<Gray8>(&x)) return p->pix == std::get<Gray8>(y).pix;
  if (const auto* p = std::get_if<Rgba8Premul>(&x)) return p->pix == std::get<Rgba8Premul>(y).pix;
  if (const auto* p = std::get_if<Cmyk8>(&x)) return p->pix == std::get<Cmyk8>(y).pix;
  return false;
}

// Decodes with the whole-image decoder and with the band decoder on one
// worker and on several; expects one result.
void ExpectSameAsWholeImage(const Bytes& file, bool mustDecode = true) {
  const Result<Image> whole = DecodeJpegWholeImage(file, 1);
  if (mustDecode) {
    ASSERT_TRUE(whole.ok()) << whole.error();
  }
  for (unsigned workers : {1u, 3u, 8u}) {
    const Result<Image> bands = DecodeJpegWithWorkers(file, workers);
    EXPECT_TRUE(SameImage(bands, whole)) << "workers " << workers;
  }
}

using Script = std::vector<jpeg_scan_info>;

// Scan scripts for three components (jpegtran -scans would take the same).
std::vector<std::pair<const char*, Script>> ColourScripts() {
  return {
      {"libjpeg's", {}},
      {"DC per component, bands, refinements",
       {{1, {0}, 0, 0, 0, 2}, {2, {1, 2}, 0, 0, 0, 0}, {1, {0}, 1, 9, 0, 3}, {1, {0}, 0, 0, 2, 1},
        {1, {1}, 1, 63, 0, 0}, {1, {0}, 10, 63, 0, 2}, {1, {2}, 1, 63, 0, 0}, {1, {0}, 1, 9, 3, 2},
        {1, {0}, 0, 0, 1, 0}, {1, {0}, 1, 63, 2, 1}, {1, {0}, 1, 63, 1, 0}}},
      // High frequencies at a coarse point transform: long end-of-band runs,
      // across many bands, in first and refinement scans.
      {"long end-of-band runs",
       {{3, {0, 1, 2}, 0, 0, 0, 0}, {1, {0}, 1, 2, 0, 0}, {1, {0}, 3, 63, 0, 2}, {1, {1}, 1, 63, 0, 2},
        {1, {2}, 1, 63, 0, 2}, {1, {0}, 3, 63, 2, 1}, {1, {1}, 1, 63, 2, 1}, {1, {0}, 3, 63, 1, 0},
        {1, {2}, 1, 63, 2, 1}, {1, {2}, 1, 63, 1, 0}, {1, {1}, 1, 63, 1, 0}}},
      // One coefficient per scan for a while, the rest in one.
      {"single coefficients",
       {{3, {0, 1, 2}, 0, 0, 0, 1}, {1, {0}, 1, 1, 0, 0}, {1, {0}, 2, 2, 0, 0}, {1, {1}, 1, 63, 0, 0},
        {1, {0}, 3, 63, 0, 0}, {1, {2}, 1, 63, 0, 0}, {3, {0, 1, 2}, 0, 0, 1, 0}}},
  };
}

struct Shape {
  uint32_t width, height;
};

TEST(JpegDecodeProgressive, BandsEqualWholeImage) {
  const std::vector<std::pair<const char*, std::vector<std::array<int, 2>>>> ratios = {
      {"444", {{1, 1}, {1, 1}, {1, 1}}}, {"422", {{2, 1}, {1, 1}, {1, 1}}},
      {"420", {{2, 2}, {1, 1}, {1, 1}}}, {"440", {{1, 2}, {1, 1}, {1, 1}}},
      {"411", {{4, 1}, {1, 1}, {1, 1}}}, {"410", {{4, 2}, {1, 1}, {1, 1}}},
  };
  const std::vector<Shape> shapes = {{1, 1}, {17, 9}, {45, 61}, {333, 129}, {1031, 517}};
  for (const auto& [scriptName, script] : ColourScripts()) {
    for (const auto& [ratioName, sampling] : ratios) {
      for (const Shape& shape : shapes) {
        for (unsigned restart : {0u, 3u}) {
          MakeOptions o = WithSampling({}, shape.width, shape.height);
          o.sampling = sampling;
          o.progressive = true;
          o.scans = script;
          o.restartInterval = restart;
          o.quality = shape.width > 1000 ? 40 : 85;
          SCOPED_TRACE(std::string(scriptName) + ", " + ratioName + ", " + std::to_string(shape.width) +
                       "x" + std::to_string(shape.height) + ", restart " + std::to_string(restart));
          const Bytes file = MakeJpeg(o);
          ASSERT_FALSE(file.empty());
          ExpectSameAsWholeImage(file);
        }
      }
    }
  }
}

// Refinement scans decoded without the processor's bit deposit, the way
// taken where it is missing or slow (on processors with a fast one, the
// test above took the other way).
TEST(JpegDecodeProgressive, RefinementWithoutBitDeposit) {
  jpeg_dec::UseBitDeposit(false);
  for (const auto& [scriptName, script] : ColourScripts()) {
    for (const auto& sampling : {std::vector<std::array<int, 2>>{{2, 2}, {1, 1}, {1, 1}},
                                 std::vector<std::array<int, 2>>{{1, 1}, {1, 1}, {1, 1}}}) {
      for (unsigned restart : {0u, 3u}) {
        MakeOptions o = WithSampling({}, 333, 129);
        o.sampling = sampling;
        o.progressive = true;
        o.scans = script;
        o.restartInterval = restart;
        SCOPED_TRACE(std::string(scriptName) + ", h " + std::to_string(sampling[0][0]) +
                     ", restart " + std::to_string(restart));
        ExpectSameAsWholeImage(MakeJpeg(o));
      }
    }
  }
  jpeg_dec::UseBitDeposit(true);
}

TEST(JpegDecodeProgressive, OtherComponentCountsAndCodings) {
  struct Case {
    const char* name;
    MakeOptions options;
  };
  std::vector<Case> cases;
  MakeOptions grey;
  grey.input = JCS_GRAYSCALE;
  grey.stored = JCS_GRAYSCALE;
  grey.progressive = true;
  for (auto [w, h] : {std::pair{1u, 1u}, {9u, 17u}, {640u, 480u}, {2001u, 301u}}) {
    grey.width = w, grey.height = h;
    cases.push_back({"grey", grey});
  }
  grey.restartInterval = 1;
  cases.push_back({"grey restart 1", grey});
  grey.scans = {{1, {0}, 0, 0, 0, 1}, {1, {0}, 1, 63, 0, 2}, {1, {0}, 0, 0, 1, 0},
                {1, {0}, 1, 63, 2, 1}, {1, {0}, 1, 63, 1, 0}};
  cases.push_back({"grey own script restart 1", grey});
  // Tables fitted to each scan: libjpeg writes a DHT segment before every
  // scan, redefining slots the earlier scans used.
  MakeOptions fitted = WithSampling({{2, 2}, {1, 1}, {1, 1}}, 700, 300);
  fitted.progressive = true;
  fitted.optimize = true;
  cases.push_back({"tables redefined between scans", fitted});
  fitted.restartInterval = 44;  // one MCU row
  cases.push_back({"tables redefined, restart every MCU row", fitted});
  MakeOptions rgb;
  rgb.stored = JCS_RGB;
  rgb.jfif = false;
  rgb.progressive = true;
  cases.push_back({"rgb", rgb});
  MakeOptions cmyk;
  cmyk.input = JCS_CMYK;
  cmyk.stored = JCS_YCCK;
  cmyk.jfif = false;
  cmyk.progressive = true;
  cmyk.sampling = {{2, 2}, {1, 1}, {1, 1}, {2, 2}};
  cmyk.width = 300, cmyk.height = 200;
  cases.push_back({"ycck, always whole-image", cmyk});
  MakeOptions quant = WithSampling({{2, 1}, {1, 1}, {1, 1}}, 211, 97);
  quant.progressive = true;
  quant.quality = 3;
  quant.forceBaseline = false;
  cases.push_back({"16-bit tables", quant});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = MakeJpeg(c.options);
    ASSERT_FALSE(file.empty());
    ExpectSameAsWholeImage(file);
  }
}

// Segments between the scans that the band decoder reads before any scan
// is decoded: a colour segment (RGB from the second scan on), a DRI that
// changes the restart interval of later scans (made here by taking the
// markers out of a file with restart intervals: from the second scan on,
// its data have none).
TEST(JpegDecodeProgressive, SegmentsBetweenScans) {
  MakeOptions o = WithSampling({{2, 2}, {1, 1}, {1, 1}}, 120, 72);
  o.progressive = true;
  o.jfif = false;
  const Bytes plain = MakeJpeg(o);
  const Bytes adobe = Insert(plain, FindMarker(plain, 0xDA, 1), Adobe(0));
  {
    SCOPED_TRACE("Adobe RGB after the first scan");
    ExpectSameAsWholeImage(adobe);
    ASSERT_TRUE(std::holds_alternative<Rgba8Premul>(DecodeJpeg(adobe).value()));
  }
  // A DRI of 0 before the second scan and restart intervals in the first.
  o.restartInterval = 2;
  o.scans = {{3, {0, 1, 2}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}, {1, {1}, 1, 63, 0, 0},
             {1, {2}, 1, 63, 0, 0}};
  const Bytes restarts = MakeJpeg(o);
  o.restartInterval = 0;
  const Bytes none = MakeJpeg(o);
  // The first scan of `restarts`, then a DRI of 0 and the rest of `none`
  // from the DHT segment after its first scan on (libjpeg fits the tables
  // of a progressive frame to each scan).
  auto firstTablesAfterScan = [](const Bytes& f) {
    size_t at = FindMarker(f, 0xDA, 0);
    while (at + 1 < f.size() && !(f[at] == 0xFF && f[at + 1] == 0xC4)) ++at;
    return at;
  };
  const size_t cut = firstTablesAfterScan(restarts);
  const size_t from = firstTablesAfterScan(none);
  ASSERT_LT(cut, restarts.size());
  ASSERT_LT(from, none.size());
  Bytes mixed(restarts.begin(), restarts.begin() + static_cast<ptrdiff_t>(cut));
  const Bytes dri0 = Segment(0xDD, {0, 0});
  mixed.insert(mixed.end(), dri0.begin(), dri0.end());
  mixed.insert(mixed.end(), none.begin() + static_cast<ptrdiff_t>(from), none.end());
  SCOPED_TRACE("DRI 0 before the second scan");
  ExpectSameAsWholeImage(mixed);
}

// Broken, cut and corrupted files get the whole-image decoder's verdict
// (and, where they decode, its samples) on one worker and many.
TEST(JpegDecodeProgressive, BrokenFilesGetTheSameVerdict) {
  MakeOptions o = WithSampling({{2, 2}, {1, 1}, {1, 1}}, 600, 400);
  o.progressive = true;
  o.restartInterval = 9;
  const Bytes file = MakeJpeg(o);
  const size_t sos = FindSegment(file, 0xDA);
  for (size_t at = sos; at < file.size(); at += (file.size() - sos) / 37) {
    SCOPED_TRACE(at);
    ExpectSameAsWholeImage(Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(at)), false);
    for (uint8_t flip : {0x01, 0x10, 0x80}) {
      Bytes bad = file;
      bad[at] ^= flip;
      ExpectSameAsWholeImage(bad, false);
    }
  }
  // The last scan missing, or its data cut short: nothing decodes.
  const size_t lastScan = FindMarker(file, 0xDA, 9);
  ASSERT_NE(lastScan, std::string::npos);
  Bytes cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(lastScan + 40));
  cut.push_back(0xFF);
  cut.push_back(0xD9);
  EXPECT_FALSE(DecodeJpegWithWorkers(cut, 1).ok());
  EXPECT_FALSE(DecodeJpegWithWorkers(cut, 8).ok());
}

// A scan that fails while other threads are at other scans and bands ends
// the decode on every thread: none is left waiting for a band that no
// thread takes any more. Each scan in turn gets a stretch of 1-bits (never
// a whole Huffman code) early in its data, in a frame of some 40 bands,
// decoded on many threads again and again; a thread left waiting would
// never return.
TEST(JpegDecodeProgressive, FailingScanStopsEveryThread) {
  MakeOptions o = WithSampling({{2, 2}, {1, 1}, {1, 1}}, 1024, 1536);
  o.progressive = true;
  const Bytes file = MakeJpeg(o);
  for (int scan = 1; scan < 10; ++scan) {
    SCOPED_TRACE(scan);
    const size_t sos = FindMarker(file, 0xDA, scan);
    ASSERT_NE(sos, std::string::npos);
    const size_t data = sos + 2 + (size_t{file[sos + 2]} << 8 | file[sos + 3]);
    size_t at = data + 64;
    while (file[at - 1] == 0xFF) ++at;
    Bytes bad = file;
    for (size_t i = 0; i < 32; i += 2) {
      bad[at + i] = 0xFF;
      bad[at + i + 1] = 0x00;
    }
    for (int run = 0; run < 8; ++run) ExpectSameAsWholeImage(bad, false);
  }
}

}  // namespace
}  // namespace r1k::jpeg_test
