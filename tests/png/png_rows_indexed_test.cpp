// Index rows of a paletted image, unfiltered in place by PngRows while
// another thread may read the rows already made, against the whole decode:
// the same indices at every bit depth and filter type, a palette that reads
// indices past its end as the grown palette of the whole decode does, and
// the ways it refuses.
#include "platform/png/png_decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "png_decode_builder.h"

namespace r1k {
namespace {

using namespace png_test;

struct PalettedCase {
  uint32_t width, height;
  uint8_t depth;
  uint32_t entries;       // PLTE entries
  uint32_t indices;       // indices used: 0 .. indices - 1, some past the palette when > entries
  bool trns;              // alpha for the first entries
  int badFilterRow = -1;  // a row whose filter type is 5
};

Bytes PalettedPng(const PalettedCase& c) {
  auto sample = [&c](uint32_t x, uint32_t y, uint32_t) { return (x * 7 + y * 3 + x / 5) % c.indices; };
  const size_t rowBytes = (size_t{c.width} * c.depth + 7) / 8;
  Bytes raw = Refiltered(Scanlines(c.width, c.height, c.depth, 3, false, sample), rowBytes, c.height);
  if (c.badFilterRow >= 0) raw[static_cast<size_t>(c.badFilterRow) * (rowBytes + 1)] = 5;
  Bytes plte;
  for (uint32_t i = 0; i < c.entries; ++i) {
    plte.insert(plte.end(), {static_cast<uint8_t>(i * 40), static_cast<uint8_t>(255 - i),
                             static_cast<uint8_t>(i * i)});
  }
  Bytes trns;
  for (uint32_t i = 0; c.trns && i < c.entries && i < 5; ++i) trns.push_back(static_cast<uint8_t>(i * 60));
  const Bytes trnsChunk = c.trns ? Chunk("tRNS", trns) : Bytes{};
  return Png({Ihdr(c.width, c.height, c.depth, 3), Chunk("PLTE", plte), trnsChunk,
              Chunk("IDAT", Zlib(raw)), Iend()});
}

std::string Name(const PalettedCase& c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + " depth " +
         std::to_string(c.depth) + " palette " + std::to_string(c.entries) + "/" +
         std::to_string(c.indices) + (c.trns ? " tRNS" : "");
}

// Opens and inflates; the counts ready announced, or nothing when
// MakeIndexRows failed.
std::optional<std::vector<uint32_t>> MakeAll(PngRows& rows) {
  EXPECT_EQ(rows.Inflate(), nullptr);
  std::vector<uint32_t> announced;
  if (!rows.MakeIndexRows([&announced](uint32_t n) { announced.push_back(n); })) {
    return std::nullopt;
  }
  return announced;
}

// Widths around whole bytes of packed indices, one long row; palettes of
// every size the depth can index, shorter ones read past.
TEST(PngIndexRows, MatchTheWholeDecodeAtEveryDepth) {
  std::vector<PalettedCase> cases;
  for (uint8_t depth : {1, 2, 4, 8}) {
    const uint32_t all = 1u << depth;
    for (uint32_t width : {1u, 7u, 8u, 9u, 17u, 1001u}) {
      cases.push_back({width, 11, depth, all, all, false});
      cases.push_back({width, 6, depth, all, all, true});
      cases.push_back({width, 5, depth, depth == 1 ? 1u : all / 2 - 1, all, depth != 2});
    }
  }
  cases.push_back({3000, 3, 8, 200, 256, true});
  for (const PalettedCase& c : cases) {
    SCOPED_TRACE(Name(c));
    const Bytes file = PalettedPng(c);
    Result<Image> decoded = DecodePng(file);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    const Paletted& whole = std::get<Paletted>(decoded.value());
    Result<PngRows> opened = PngRows::Open(Bytes(file));
    ASSERT_TRUE(opened.ok()) << opened.error();
    PngRows& rows = opened.value();

    const Paletted shape = rows.IndexedShape();
    EXPECT_EQ(shape.width, c.width);
    EXPECT_EQ(shape.height, c.height);
    ASSERT_EQ(shape.palette.size(), 256u);
    ASSERT_LE(whole.palette.size(), 256u);
    for (size_t i = 0; i < 256; ++i) {
      const PaletteEntry want = i < whole.palette.size() ? whole.palette[i] : PaletteEntry{0, 0, 0, 255};
      EXPECT_EQ(shape.palette[i], want) << "entry " << i;
    }

    const std::optional<std::vector<uint32_t>> announced = MakeAll(rows);
    ASSERT_TRUE(announced.has_value());
    ASSERT_FALSE(announced->empty());
    EXPECT_EQ(announced->back(), c.height);
    for (size_t i = 1; i < announced->size(); ++i) EXPECT_LT((*announced)[i - 1], (*announced)[i]);
    for (uint32_t y = 0; y < c.height; ++y) {
      const uint8_t* want = whole.index.data() + size_t{y} * c.width;
      EXPECT_TRUE(std::equal(want, want + c.width, rows.IndexRow(y))) << "row " << y;
    }
  }
}

// A broken scanline stops the rows there: those above it were announced,
// it and those below never are.
TEST(PngIndexRows, StopAtABrokenScanline) {
  for (uint8_t depth : {2, 8}) {
    for (int bad : {0, 4, 9}) {
      PalettedCase c{40, 10, depth, 4, 4, false, bad};
      Result<PngRows> opened = PngRows::Open(PalettedPng(c));
      ASSERT_TRUE(opened.ok()) << opened.error();
      ASSERT_EQ(opened.value().Inflate(), nullptr);
      uint32_t last = 0;
      EXPECT_FALSE(opened.value().MakeIndexRows([&last](uint32_t n) { last = n; }));
      EXPECT_EQ(last, static_cast<uint32_t>(bad)) << "depth " << int{depth} << " bad row " << bad;
    }
  }
}

TEST(PngIndexRows, AreRefusedOutOfTurnAndForOtherImages) {
  auto none = [](uint32_t) { ADD_FAILURE() << "no row should be announced"; };
  const Bytes file = PalettedPng({30, 4, 4, 16, 16, false});
  {
    Result<PngRows> opened = PngRows::Open(Bytes(file));
    ASSERT_TRUE(opened.ok());
    EXPECT_FALSE(opened.value().MakeIndexRows(none)) << "before Inflate";
  }
  {
    Result<PngRows> opened = PngRows::Open(Bytes(file));
    ASSERT_TRUE(opened.ok());
    PngRows& rows = opened.value();
    ASSERT_TRUE(MakeAll(rows).has_value());
    EXPECT_FALSE(rows.MakeIndexRows(none)) << "a second time";
  }
  {
    auto grey = [](uint32_t x, uint32_t y, uint32_t) { return (x + y) % 256; };
    Result<PngRows> opened = PngRows::Open(
        Png({Ihdr(5, 3, 8, 0), Chunk("IDAT", Zlib(Scanlines(5, 3, 8, 0, false, grey))), Iend()}));
    ASSERT_TRUE(opened.ok());
    ASSERT_EQ(opened.value().Inflate(), nullptr);
    EXPECT_FALSE(opened.value().MakeIndexRows(none)) << "a grey image";
  }
  {
    auto index = [](uint32_t x, uint32_t y, uint32_t) { return (x + y) % 4; };
    Result<PngRows> opened = PngRows::Open(Png({Ihdr(9, 9, 2, 3, 1), Chunk("PLTE", Bytes(12, 9)),
                                                Chunk("IDAT", Zlib(Scanlines(9, 9, 2, 3, true, index))),
                                                Iend()}));
    ASSERT_TRUE(opened.ok());
    EXPECT_FALSE(opened.value().GivesRows());
    ASSERT_EQ(opened.value().Inflate(), nullptr);
    EXPECT_FALSE(opened.value().MakeIndexRows(none)) << "an interlaced image";
  }
}

}  // namespace
}  // namespace r1k
