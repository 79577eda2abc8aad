// The colour interpretation: which of APP0 (JFIF), APP14 (Adobe) and the
// component identifiers decide whether three components hold YCbCr or RGB,
// and how four components become CMYK.
#include <gtest/gtest.h>

#include "jpeg_decode_compare.h"
#include "jpeg_decode_edit.h"

namespace r1k::jpeg_test {
namespace {

// A three-component file without APP segments, components 1, 2, 3 (or R,
// G, B), with the given segments placed after SOI.
Bytes ThreeComponents(const std::vector<Bytes>& segments, bool rgbIds) {
  MakeOptions o;
  o.jfif = false;
  Bytes f = MakeJpeg(o);
  if (rgbIds) {
    const size_t sof = FindSegment(f, 0xC0);
    const size_t sos = FindSegment(f, 0xDA);
    for (int c = 0; c < 3; ++c) {
      f[sof + 10 + 3 * c] = static_cast<uint8_t>("RGB"[c]);
      f[sos + 5 + 2 * c] = static_cast<uint8_t>("RGB"[c]);
    }
  }
  size_t at = 2;
  for (const Bytes& s : segments) {
    f = Insert(f, at, s);
    at += s.size();
  }
  return f;
}

TEST(JpegDecodeColour, ThreeComponentRules) {
  const Bytes jfif = App0("JFIF\0");
  const Bytes jfxx = App0("JFXX\0");
  const struct {
    const char* name;
    std::vector<Bytes> segments;
    bool rgbIds;
    bool rgb;
  } cases[] = {
      {"no markers", {}, false, false},
      {"JFIF", {jfif}, false, false},
      {"Adobe transform 0", {Adobe(0)}, false, true},
      {"Adobe transform 1", {Adobe(1)}, false, false},
      {"ids R G B", {}, true, true},
      {"ids R G B with JFIF", {jfif}, true, false},
      {"ids R G B with Adobe transform 1", {Adobe(1)}, true, true},
      {"JFIF before Adobe transform 0", {jfif, Adobe(0)}, false, false},
      {"Adobe transform 0 before JFIF", {Adobe(0), jfif}, false, false},
      {"JFIF, then another APP0, Adobe 0", {jfif, jfxx, Adobe(0)}, false, true},
      {"JFIF, then a 4-byte APP0, Adobe 0", {jfif, App0("JFIF", 4), Adobe(0)}, false, false},
      {"4-byte APP0 JFIF, Adobe 0", {App0("JFIF", 4), Adobe(0)}, false, true},
      {"Adobe 0, then Adobe 1", {Adobe(0), Adobe(1)}, false, false},
      {"Adobe 1, then Adobe 0", {Adobe(1), Adobe(0)}, false, true},
      {"Adobe 0 of 11 bytes", {Adobe(0, 11)}, false, false},
      {"Adobe 0 of 11 bytes, ids R G B", {Adobe(0, 11)}, true, true},
      {"APP14 not Adobe", {Segment(0xEE, Text("Adobf\0\0\0\0\0\0\0", 12))}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = ThreeComponents(c.segments, c.rgbIds);
    Result<Image> decoded = DecodeJpeg(file);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(std::holds_alternative<Rgba8Premul>(decoded.value()), c.rgb);
    EXPECT_EQ(std::holds_alternative<YCbCr>(decoded.value()), !c.rgb);
    // The samples are the stored ones either way.
    EXPECT_EQ(CompareWithOracle(decoded.value(), DecodeWithLibjpeg(file)), "");
  }
}

TEST(JpegDecodeColour, FourComponentsNeedAdobe) {
  MakeOptions o;
  o.input = o.stored = JCS_CMYK;
  o.jfif = false;
  const Bytes plain = RemoveSegment(MakeJpeg(o), 0xEE);
  const struct {
    const char* name;
    Bytes adobe;
    bool accepted;
  } cases[] = {
      {"transform 0: CMYK", Adobe(0), true},
      {"transform 2: YCCK", Adobe(2), true},
      {"no APP14", {}, false},
      {"APP14 of 11 bytes", Adobe(0, 11), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Insert(plain, 2, c.adobe);
    Result<Image> decoded = DecodeJpeg(file);
    ASSERT_EQ(decoded.ok(), c.accepted);
    if (!c.accepted) continue;
    ASSERT_TRUE(std::holds_alternative<Cmyk8>(decoded.value()));
    // The oracle reads the same transform byte and maps its planes the
    // matching way (inverted CMYK, or YCCK through the conversion).
    EXPECT_EQ(CompareWithOracle(decoded.value(), DecodeWithLibjpeg(file)), "");
  }
}

}  // namespace
}  // namespace r1k::jpeg_test
