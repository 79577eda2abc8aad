// Rows of a grey or RGBA-layout image unfiltered in place by PngRows while
// another thread converts those already announced, against the whole
// decode: the same samples for every non-interlaced, non-paletted file of
// the PngSuite (every colour type, depth, tRNS key and filter type); a
// broken scanline stops the rows there; and the ways it refuses.
#include "platform/png/png_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "png_decode_builder.h"

namespace r1k {
namespace {

namespace fs = std::filesystem;
using namespace png_test;

const fs::path kSuite = fs::path(R1K_FIXTURES) / "pngsuite";

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> ValidSuiteFiles() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kSuite)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".png" && name[0] != 'x') names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Makes the rows while another thread converts each one into `made` (rows of
// rowBytes bytes) as soon as it is announced, then gives its memory back. The last count announced, or
// -1 when MakeRows failed.
int64_t MakeAndConvert(PngRows& rows, size_t rowBytes, std::vector<uint16_t>& made) {
  const uint32_t height = HeightOf(rows.Shape());
  std::atomic<uint32_t> ready{0};
  std::atomic<bool> done{false};
  uint32_t last = 0;
  std::thread reader([&] {
    for (uint32_t y = 0; y < height;) {
      const bool finished = done.load();
      const uint32_t now = ready.load();
      for (; y < now; ++y) {
        rows.ConvertRow(y, reinterpret_cast<uint8_t*>(made.data()) + y * rowBytes);
        rows.ReleaseRowsBefore(y + 1);
      }
      if (finished && y >= ready.load()) break;
      std::this_thread::yield();
    }
  });
  const bool ok = rows.MakeRows([&](uint32_t n) {
    EXPECT_GT(n, last) << "counts grow";
    last = n;
    ready.store(n);
  });
  done.store(true);
  reader.join();
  return ok ? int64_t{last} : -1;
}

class SuiteFile : public testing::TestWithParam<std::string> {};

TEST_P(SuiteFile, ReadyRowsMatchTheWholeImage) {
  const std::vector<uint8_t> file = ReadFile(kSuite / GetParam());
  Result<Image> whole = DecodePng(file);
  ASSERT_TRUE(whole.ok()) << whole.error();
  Result<PngRows> opened = PngRows::Open(std::vector<uint8_t>(file));
  ASSERT_TRUE(opened.ok()) << opened.error();
  PngRows& rows = opened.value();
  if (!rows.GivesRows() || std::holds_alternative<Paletted>(whole.value())) return;
  ASSERT_EQ(rows.Inflate(), nullptr);
  const std::span<const uint8_t> want = WholeRows(whole.value());
  const uint32_t height = HeightOf(whole.value());
  const size_t rowBytes = want.size() / height;
  std::vector<uint16_t> made(want.size() / 2 + 1);  // aligned for 16-bit samples
  ASSERT_EQ(MakeAndConvert(rows, rowBytes, made), height);
  const uint8_t* got = reinterpret_cast<const uint8_t*>(made.data());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), got));
  EXPECT_FALSE(rows.MakeRows([](uint32_t) {})) << "a second time";
}

INSTANTIATE_TEST_SUITE_P(PngSuite, SuiteFile, testing::ValuesIn(ValidSuiteFiles()),
                         [](const auto& info) {
                           return info.param.substr(0, info.param.size() - 4);
                         });

// Images of a few MiB, whose rows are unfiltered by several threads at
// once, every filter type among them, read as they become ready while the
// data behind them are given back; and one broken far down.
TEST(PngReadyRows, LargeImagesMatchTheWholeDecode) {
  struct Case {
    uint8_t depth, color;
    uint32_t width, height;
  };
  for (const Case& c : {Case{8, 2, 3000, 800}, Case{16, 6, 1200, 250}, Case{8, 0, 9000, 200}}) {
    SCOPED_TRACE("colour type " + std::to_string(c.color) + " depth " + std::to_string(c.depth));
    auto sample = [](uint32_t x, uint32_t y, uint32_t ch) {
      return (x * x / 7 + y * 13 + ch * 101 + x * y / 5) % 65536;
    };
    const size_t pixelBytes = size_t{Channels(c.color)} * c.depth / 8;
    const size_t rowBytes = size_t{c.width} * pixelBytes;
    const Bytes raw =
        Refiltered(Scanlines(c.width, c.height, c.depth, c.color, false, sample), rowBytes,
                   c.height, pixelBytes);
    const Bytes file = Png({Ihdr(c.width, c.height, c.depth, c.color), Chunk("IDAT", Zlib(raw)),
                            Iend()});
    Result<Image> whole = DecodePng(file);
    ASSERT_TRUE(whole.ok()) << whole.error();
    const std::span<const uint8_t> want = WholeRows(whole.value());
    const size_t outRowBytes = want.size() / c.height;
    {
      Result<PngRows> opened = PngRows::Open(Bytes(file));
      ASSERT_TRUE(opened.ok()) << opened.error();
      ASSERT_EQ(opened.value().Inflate(), nullptr);
      std::vector<uint16_t> made(want.size() / 2 + 1);
      ASSERT_EQ(MakeAndConvert(opened.value(), outRowBytes, made), c.height);
      EXPECT_TRUE(std::equal(want.begin(), want.end(), reinterpret_cast<uint8_t*>(made.data())));
    }
    Bytes broken = raw;
    const uint32_t bad = c.height - 40;
    broken[bad * (rowBytes + 1)] = 7;
    Result<PngRows> opened = PngRows::Open(Png(
        {Ihdr(c.width, c.height, c.depth, c.color), Chunk("IDAT", Zlib(broken)), Iend()}));
    ASSERT_TRUE(opened.ok()) << opened.error();
    ASSERT_EQ(opened.value().Inflate(), nullptr);
    std::vector<uint16_t> made(want.size() / 2 + 1);
    uint32_t last = 0;
    EXPECT_FALSE(opened.value().MakeRows([&](uint32_t n) {
      last = n;
      opened.value().ConvertRow(n - 1, made.data());
    }));
    EXPECT_EQ(last, bad);
  }
}

// A broken scanline (filter type 5) stops the rows there: those above it
// were announced, it and those below never are. Grey and 16-bit RGB filter
// over different byte distances.
TEST(PngReadyRows, StopAtABrokenScanline) {
  struct Case {
    uint8_t depth, color;
  };
  for (const Case& c : {Case{8, 0}, Case{16, 2}, Case{8, 6}}) {
    for (uint32_t bad : {0u, 5u, 11u}) {
      auto sample = [](uint32_t x, uint32_t y, uint32_t ch) { return (x * 5 + y * 3 + ch) % 251; };
      const uint32_t width = 13, height = 12;
      Bytes raw = Scanlines(width, height, c.depth, c.color, false, sample);
      const size_t rowBytes = (size_t{width} * c.depth * Channels(c.color) + 7) / 8;
      raw[bad * (rowBytes + 1)] = 5;
      Result<PngRows> opened = PngRows::Open(
          Png({Ihdr(width, height, c.depth, c.color), Chunk("IDAT", Zlib(raw)), Iend()}));
      ASSERT_TRUE(opened.ok()) << opened.error();
      ASSERT_EQ(opened.value().Inflate(), nullptr);
      std::vector<uint16_t> made(size_t{width} * height * 4);
      EXPECT_EQ(MakeAndConvert(opened.value(), size_t{width} * 4 * (c.depth / 8), made), -1);
      uint32_t last = 0;
      Result<PngRows> again = PngRows::Open(
          Png({Ihdr(width, height, c.depth, c.color), Chunk("IDAT", Zlib(raw)), Iend()}));
      ASSERT_EQ(again.value().Inflate(), nullptr);
      EXPECT_FALSE(again.value().MakeRows([&last](uint32_t n) { last = n; }));
      EXPECT_EQ(last, bad) << "colour type " << int{c.color} << " bad row " << bad;
    }
  }
}

TEST(PngReadyRows, AreRefusedOutOfTurnAndForOtherImages) {
  auto none = [](uint32_t) { ADD_FAILURE() << "no row should be announced"; };
  auto grey = [](uint32_t x, uint32_t y, uint32_t) { return (x + y) % 256; };
  const Bytes file =
      Png({Ihdr(5, 3, 8, 0), Chunk("IDAT", Zlib(Scanlines(5, 3, 8, 0, false, grey))), Iend()});
  {
    Result<PngRows> opened = PngRows::Open(Bytes(file));
    ASSERT_TRUE(opened.ok());
    EXPECT_FALSE(opened.value().MakeRows(none)) << "before Inflate";
  }
  {
    auto index = [](uint32_t x, uint32_t y, uint32_t) { return (x + y) % 4; };
    Result<PngRows> opened =
        PngRows::Open(Png({Ihdr(9, 9, 2, 3), Chunk("PLTE", Bytes(12, 9)),
                           Chunk("IDAT", Zlib(Scanlines(9, 9, 2, 3, false, index))), Iend()}));
    ASSERT_TRUE(opened.ok());
    ASSERT_EQ(opened.value().Inflate(), nullptr);
    EXPECT_FALSE(opened.value().MakeRows(none)) << "a paletted image";
  }
  {
    Result<PngRows> opened = PngRows::Open(
        Png({Ihdr(9, 9, 8, 0, 1), Chunk("IDAT", Zlib(Scanlines(9, 9, 8, 0, true, grey))), Iend()}));
    ASSERT_TRUE(opened.ok());
    EXPECT_FALSE(opened.value().GivesRows());
    ASSERT_EQ(opened.value().Inflate(), nullptr);
    EXPECT_FALSE(opened.value().MakeRows(none)) << "an interlaced image";
  }
}

}  // namespace
}  // namespace r1k
