// Decoded samples equal libjpeg-turbo's (accurate integer inverse DCT) for
// files of every accepted kind, made here with its compressor.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "jpeg_decode_compare.h"
#include "jpeg_decode_edit.h"

namespace r1k::jpeg_test {
namespace {

// Holds the decoder to libjpeg-turbo's samples over generated and stored JPEG files. Variants
// lists option sets, MakeJpeg compresses a synthetic picture for each, and ExpectMatchesOracle
// checks the resulting bytes. Two fixture images take the same last step, and a further test
// overwrites the quantisation table of a finished file. An empty file means that making or reading
// it failed, so the first two tests assert on that before comparing.
struct Variant {
  const char* name;
  MakeOptions options;
};

// push_back copies the options, so each block changes one MakeOptions and pushes it again.
// Whatever is not reset carries over: "progressive 440 restart 7" is progressive only because of
// the first lines of its block.
std::vector<Variant> Variants() {
  std::vector<Variant> v;
  v.push_back({"444", WithSampling({{1, 1}, {1, 1}, {1, 1}})});
  v.push_back({"422", WithSampling({{2, 1}, {1, 1}, {1, 1}})});
  v.push_back({"420", WithSampling({{2, 2}, {1, 1}, {1, 1}})});
  v.push_back({"440", WithSampling({{1, 2}, {1, 1}, {1, 1}})});
  v.push_back({"411", WithSampling({{4, 1}, {1, 1}, {1, 1}})});
  v.push_back({"410", WithSampling({{4, 2}, {1, 1}, {1, 1}})});
  // The planes are full size as in 444, but each MCU holds two blocks of every component, six in
  // all.
  v.push_back({"444 as 2x1 everywhere", WithSampling({{2, 1}, {2, 1}, {2, 1}})});
  v.push_back({"420 1x1", WithSampling({{2, 2}, {1, 1}, {1, 1}}, 1, 1)});
  // One pixel past a block edge: the 17 columns need two MCUs of 16, and each chroma plane is 9x5
  // samples.
  v.push_back({"420 17x9", WithSampling({{2, 2}, {1, 1}, {1, 1}}, 17, 9)});
  v.push_back({"410 17x9", WithSampling({{4, 2}, {1, 1}, {1, 1}}, 17, 9)});
  v.push_back({"411 large", WithSampling({{4, 1}, {1, 1}, {1, 1}}, 700, 300)});
  v.push_back({"420 large", WithSampling({{2, 2}, {1, 1}, {1, 1}}, 1031, 517)});
  // Several batches of MCU rows on parallel workers, the last one short.
  v.push_back({"420 several batches", WithSampling({{2, 2}, {1, 1}, {1, 1}}, 2000, 1100)});
  {
    MakeOptions o = WithSampling({{2, 2}, {1, 1}, {1, 1}});
    o.progressive = true;
    v.push_back({"progressive 420", o});
    o.width = 900, o.height = 333;
    v.push_back({"progressive 420 large", o});
    o.restartInterval = 1;
    o.width = 33, o.height = 31;
    v.push_back({"progressive restart 1", o});
    // At 1x2 luma, 33x31 pixels make 5 MCUs a row in the interleaved scan, so an interval of 7
    // ends in mid-row.
    o.restartInterval = 7;
    o.sampling = {{1, 2}, {1, 1}, {1, 1}};
    v.push_back({"progressive 440 restart 7", o});
  }
  {
    MakeOptions o = WithSampling({{4, 2}, {1, 1}, {1, 1}}, 45, 21);
    o.progressive = true;
    v.push_back({"progressive 410", o});
    o = WithSampling({{2, 2}, {1, 1}, {1, 1}}, 1, 1);
    o.progressive = true;
    v.push_back({"progressive 1x1", o});
    o = WithSampling({{4, 1}, {1, 1}, {1, 1}}, 77, 19);
    o.restartInterval = 2;
    v.push_back({"411 restart 2", o});
    // Tables fitted to the image give EOB, ZRL and common coefficients
    // short codes, and rare ones codes longer than the lookahead.
    for (int quality : {97, 60, 20}) {
      o = WithSampling({{2, 2}, {1, 1}, {1, 1}}, 301, 203);
      o.optimize = true;
      o.quality = quality;
      v.push_back({"optimised tables", o});
    }
    // A sequential frame coded one component per scan.
    o = WithSampling({{2, 2}, {1, 1}, {1, 1}}, 50, 37);
    // A scan of one component codes only the blocks its samples need, without padding to whole
    // MCUs: luma here has 7 x 5 = 35 blocks, where an interleaved scan would code 8 x 6 = 48.
    o.scans = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    v.push_back({"sequential scan per component", o});
    o.scans = {{1, {2}, 0, 63, 0, 0}, {2, {0, 1}, 0, 63, 0, 0}};
    v.push_back({"sequential two scans", o});
    // Progressive with DC scans per component, spectral bands and several
    // refinement steps.
    o.scans = {{1, {0}, 0, 0, 0, 2}, {2, {1, 2}, 0, 0, 0, 0}, {1, {0}, 1, 9, 0, 3},
               {1, {0}, 0, 0, 2, 1}, {1, {1}, 1, 63, 0, 0}, {1, {0}, 10, 63, 0, 2},
               {1, {2}, 1, 63, 0, 0}, {1, {0}, 1, 9, 3, 2}, {1, {0}, 0, 0, 1, 0},
               {1, {0}, 1, 63, 2, 1}, {1, {0}, 1, 63, 1, 0}};
    o.progressive = true;
    o.restartInterval = 3;
    v.push_back({"progressive own script", o});
  }
  {
    MakeOptions o = WithSampling({{2, 1}, {1, 1}, {1, 1}});
    o.restartInterval = 1;
    v.push_back({"restart 1", o});
    o.restartInterval = 5;
    o.width = 200, o.height = 40;
    v.push_back({"restart 5", o});
    o.optimize = true;
    v.push_back({"optimised restart 5", o});
  }
  {
    MakeOptions o;
    o.optimize = true;
    v.push_back({"optimised", o});
    o.quality = 3;
    o.forceBaseline = false;  // quantisation entries above 255: 16-bit DQT, SOF1
    v.push_back({"16-bit tables", o});
    o.progressive = true;
    v.push_back({"16-bit tables progressive", o});
    o.quality = 100;
    o.forceBaseline = true;
    v.push_back({"quality 100 progressive", o});
  }
  {
    MakeOptions o;
    o.input = JCS_GRAYSCALE;
    o.stored = JCS_GRAYSCALE;
    for (auto [w, h] : {std::pair{1u, 1u}, {17u, 9u}, {33u, 31u}, {640u, 480u}}) {
      o.width = w, o.height = h;
      v.push_back({"grey", o});
    }
    // The loop leaves the size at 640x480 for the remaining grey variants.
    o.sampling = {{2, 2}};  // disregarded for one component
    v.push_back({"grey 2x2", o});
    o.progressive = true;
    o.restartInterval = 3;
    v.push_back({"grey progressive restart", o});
  }
  {
    MakeOptions o;
    o.stored = JCS_RGB;
    // MakeJpeg applies this flag after jpeg_set_colorspace. With a JFIF marker libjpeg would take
    // the three components for YCbCr.
    o.jfif = false;
    v.push_back({"rgb", o});
    o.sampling = {{2, 2}, {1, 1}, {1, 1}};
    v.push_back({"rgb subsampled", o});
    o.progressive = true;
    v.push_back({"rgb progressive", o});
  }
  {
    MakeOptions o;
    o.input = JCS_CMYK;
    o.stored = JCS_CMYK;
    o.jfif = false;
    v.push_back({"cmyk", o});
    o.sampling = {{2, 2}, {1, 1}, {1, 1}, {2, 2}};
    v.push_back({"cmyk 2x2 1x1 1x1 2x2", o});
    o.stored = JCS_YCCK;
    v.push_back({"ycck 2x2 1x1 1x1 2x2", o});
    o.sampling = {};
    // An empty list would leave libjpeg's YCCK default, 2x2 for Y and K, so full size must be
    // spelled out.
    o.sampling = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
    v.push_back({"ycck", o});
    o.progressive = true;
    v.push_back({"ycck progressive", o});
  }
  return v;
}

TEST(JpegDecodeOracle, EveryVariantMatchesLibjpeg) {
  for (const Variant& v : Variants()) {
    SCOPED_TRACE(std::string(v.name) + " " + std::to_string(v.options.width) + "x" +
                 std::to_string(v.options.height));
    const Bytes file = MakeJpeg(v.options);
    ASSERT_FALSE(file.empty());
    ExpectMatchesOracle(file);
  }
}

// A file that cannot be opened gives empty Bytes, not an error, so callers must check.
Bytes ReadFixture(const std::string& name) {
  std::ifstream in(std::string(R1K_FIXTURES) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(JpegDecodeOracle, ReferenceImagesMatchLibjpeg) {
  for (const char* name : {"jpeg/testorig.jpg", "jpeg/testimgint.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes file = ReadFixture(name);
    ASSERT_FALSE(file.empty());
    ExpectMatchesOracle(file);
  }
}

}  // namespace
}  // namespace r1k::jpeg_test

namespace r1k::jpeg_test {
namespace {

// Quantisation entries far beyond what encoders write drive the transform
// out of range: libjpeg keeps the multipliers as 16-bit signed values and
// masks the result into its range-limit table, and so does the decoder.
TEST(JpegDecodeOracle, ExtremeQuantisationMatchesLibjpeg) {
  MakeOptions o = WithSampling({{2, 2}, {1, 1}, {1, 1}});
  o.quality = 3;
  o.forceBaseline = false;
  for (bool progressive : {false, true}) {
    o.progressive = progressive;
    Bytes file = MakeJpeg(o);
    const size_t dqt = FindSegment(file, 0xDB);
    // Quality 3 without forceBaseline gives entries above 255, hence two bytes each. The loop
    // below relies on that: with 8-bit entries its 128 bytes would run past the table.
    ASSERT_EQ(file[dqt + 4] >> 4, 1) << "16-bit entries";
    const uint16_t extremes[] = {65535, 40000, 32768, 32767, 20000, 1000, 1};
    for (int k = 0; k < 64; ++k) {
      // Steps of 5 modulo 7 visit all seven values in turn: k = 0, 1, 2 pick indices 3, 1, 6,
      // which are 32767, 40000 and 1. As a signed 16-bit multiplier 40000 becomes -25536. None is
      // zero, since the decoder refuses a zero entry.
      const uint16_t q = extremes[(k * 5 + 3) % 7];
      // DQT entries are big-endian: 40000 is stored as 0x9C, 0x40.
      file[dqt + 5 + 2 * k] = static_cast<uint8_t>(q >> 8);
      file[dqt + 6 + 2 * k] = static_cast<uint8_t>(q);
    }
    ExpectMatchesOracle(file);
  }
}

}  // namespace
}  // namespace r1k::jpeg_test
