// Rows made while the image data are still being inflated on another thread
// (PngRows::InflateMakingRows / InflateMakingIndexRows), against the whole
// decode: the same samples for every layout that streams, read by a
// consumer at random moments; and the same verdict and error text as the
// whole decode for streams our own DEFLATE decoder cannot vouch for
// (libdeflate settles them), for damaged streams and for a broken scanline.
#include "platform/png/png_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "deflate/odd_streams.h"
#include "platform/system/parallel.h"
#include "png_decode_builder.h"

namespace r1k {
namespace {

using namespace png_test;
using deflate_test::StreamOurDecoderRefuses;

struct Layout {
  uint8_t depth, color;
  uint32_t width, height;
};

size_t RowBytesOf(const Layout& l) { return (size_t{l.width} * l.depth * Channels(l.color) + 7) / 8; }

// The image data of a noisy picture (so that zlib cuts it into many blocks),
// every filter type among its rows.
Bytes ImageData(const Layout& l) {
  const uint32_t top = l.depth == 16 ? 65536 : 1u << l.depth;
  auto sample = [top](uint32_t x, uint32_t y, uint32_t ch) {
    const uint32_t noise = (x * 2654435761u ^ y * 40503u ^ ch * 977u) >> 27;
    return (x * x / 7 + y * 13 + ch * 101 + x * y / 5 + noise) % top;
  };
  const size_t pixelBytes = std::max<size_t>(1, size_t{Channels(l.color)} * l.depth / 8);
  return Refiltered(Scanlines(l.width, l.height, l.depth, l.color, false, sample), RowBytesOf(l),
                    l.height, pixelBytes);
}

Bytes PngOf(const Layout& l, const Bytes& stream) {
  if (l.color == 3) {
    const size_t entries = std::max<size_t>(1, (size_t{1} << l.depth) - 1);
    return Png({Ihdr(l.width, l.height, l.depth, l.color), Chunk("PLTE", Bytes(3 * entries, 77)),
                Chunk("IDAT", stream), Iend()});
  }
  return Png({Ihdr(l.width, l.height, l.depth, l.color), Chunk("IDAT", stream), Iend()});
}

struct Made {
  const char* error = nullptr;
  uint32_t announced = 0;     // the last count announced
  std::vector<uint16_t> rows; // each announced row as the consumer read it (aligned)
  const uint8_t* Row(size_t y, size_t rowBytes) const {
    return reinterpret_cast<const uint8_t*>(rows.data()) + y * rowBytes;
  }
};

// Makes the rows the streamed way while another thread reads each announced
// row (ConvertRow or IndexRow) at moments of its own, pausing now and then,
// and gives the rows it has read back. With an odd seed the inflate is
// started first (StartInflate) and the rows are made a little later.
Made MakeStreamed(const Bytes& file, size_t outRowBytes, uint32_t seed) {
  Made made;
  Result<PngRows> opened = PngRows::Open(Bytes(file));
  EXPECT_TRUE(opened.ok()) << opened.error();
  if (!opened) return made;
  PngRows& png = opened.value();
  if (seed % 2 == 1) {
    made.error = png.StartInflate();
    if (made.error != nullptr) return made;
    std::this_thread::sleep_for(std::chrono::microseconds(seed % 7 * 500));
  }
  const uint32_t height = HeightOf(png.Shape());
  const bool paletted = std::holds_alternative<Paletted>(png.Shape());
  made.rows.assign((outRowBytes * height) / 2 + 1, 0);
  std::atomic<uint32_t> ready{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::mt19937 rng(seed);
    uint8_t* const out = reinterpret_cast<uint8_t*>(made.rows.data());
    for (uint32_t y = 0;;) {
      const bool finished = done.load();
      for (const uint32_t now = ready.load(); y < now; ++y) {
        if (paletted) {
          std::copy_n(png.IndexRow(y), outRowBytes, out + y * outRowBytes);
        } else {
          png.ConvertRow(y, out + y * outRowBytes);
          png.ReleaseRowsBefore(y + 1);
        }
        if (rng() % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
      }
      if (finished) break;
      std::this_thread::yield();
    }
  });
  auto announce = [&](uint32_t n) {
    EXPECT_EQ(n, made.announced + 1) << "rows are announced one by one";
    made.announced = n;
    ready.store(n);
  };
  made.error = paletted ? png.InflateMakingIndexRows(announce) : png.InflateMakingRows(announce);
  done.store(true);
  reader.join();
  return made;
}

// The rows announced before a failure (all when there is none) are those of
// the whole decode of `good`, up to `trusted` bytes of image data.
void ExpectRowsOf(const Bytes& good, const Layout& l, const Made& made, size_t trusted) {
  Result<Image> whole = DecodePng(good);
  ASSERT_TRUE(whole.ok()) << whole.error();
  const std::span<const uint8_t> want = WholeRows(whole.value());
  const size_t outRowBytes = want.size() / l.height;
  for (uint32_t y = 0; y < made.announced; ++y) {
    if ((y + 1) * (RowBytesOf(l) + 1) > trusted) break;
    ASSERT_TRUE(std::equal(want.begin() + y * outRowBytes, want.begin() + (y + 1) * outRowBytes,
                           made.Row(y, outRowBytes)))
        << "row " << y;
  }
}

// Bytes per row as ConvertRow or IndexRow give them: grey as it is, the
// other colour types as RGBA, indices one per byte.
size_t OutRowBytes(const Layout& l) {
  if (l.color == 3) return l.width;
  return size_t{l.width} * (l.color == 0 ? 1 : 4) * (l.depth / 8);
}

const Layout kLayouts[] = {
    {8, 0, 1600, 800},  {16, 0, 1200, 500}, {8, 2, 1500, 300}, {16, 2, 900, 250},
    {8, 6, 1100, 300},  {16, 6, 700, 250},  {8, 4, 1400, 400}, {8, 3, 1800, 700},
    {4, 3, 2400, 1000}, {2, 3, 3000, 1500}, {1, 3, 5000, 1800},
};

std::string NameOf(const Layout& l) {
  return "colour" + std::to_string(l.color) + "_depth" + std::to_string(l.depth);
}

class StreamedLayout : public testing::TestWithParam<Layout> {};

// Every layout, its rows read while the inflate is still going on, has the
// rows of the whole decode; the object is then as after Inflate and
// MakeRows.
TEST_P(StreamedLayout, RowsMatchTheWholeDecode) {
  const Layout& l = GetParam();
  const Bytes file = PngOf(l, Zlib(ImageData(l)));
  Result<PngRows> probe = PngRows::Open(Bytes(file));
  ASSERT_TRUE(probe.ok());
  for (uint32_t seed : {1u, 2u}) {
    const Made made = MakeStreamed(file, OutRowBytes(l), seed);
    ASSERT_EQ(made.error, nullptr) << made.error;
    ASSERT_EQ(made.announced, l.height);
    ExpectRowsOf(file, l, made, SIZE_MAX);
  }
  auto none = [](uint32_t) { ADD_FAILURE() << "no row should be announced"; };
  PngRows& png = probe.value();
  const bool paletted = l.color == 3;
  ASSERT_EQ(paletted ? png.InflateMakingIndexRows([](uint32_t) {})
                     : png.InflateMakingRows([](uint32_t) {}),
            nullptr);
  EXPECT_FALSE(png.StreamsInflate());
  EXPECT_NE(paletted ? png.InflateMakingIndexRows(none) : png.InflateMakingRows(none), nullptr)
      << "a second time";
  EXPECT_FALSE(paletted ? png.MakeIndexRows(none) : png.MakeRows(none));
  EXPECT_EQ(png.Inflate(), nullptr) << "inflated already";
  EXPECT_FALSE(png.Whole().ok());
}

INSTANTIATE_TEST_SUITE_P(Layouts, StreamedLayout, testing::ValuesIn(kLayouts),
                         [](const auto& info) { return NameOf(info.param); });

// What the whole decode says of a file, streamed: success with the same
// rows, or failure with the same error text.
void ExpectSameVerdict(const Bytes& file, const Layout& l, uint32_t seed) {
  Result<Image> whole = DecodePng(file);
  const Made made = MakeStreamed(file, OutRowBytes(l), seed);
  if (whole.ok()) {
    ASSERT_EQ(made.error, nullptr) << made.error;
    ASSERT_EQ(made.announced, l.height);
    ExpectRowsOf(file, l, made, SIZE_MAX);
  } else {
    ASSERT_NE(made.error, nullptr) << "the whole decode fails with: " << whole.error();
    EXPECT_EQ(std::string(made.error), whole.error());
  }
}

// Streams our decoder cannot vouch for are settled by libdeflate, with its
// verdict and error text: one it accepts (the odd block after many
// ordinary ones, or from the start), a bad Adler-32, a bad header, wrong
// lengths, a truncated stream and trailing bytes.
TEST(StreamedInflate, DoubtsAreSettledAsTheWholeDecodeSettlesThem) {
  for (const Layout& l : {Layout{8, 2, 1500, 300}, Layout{4, 3, 2400, 1000}}) {
    SCOPED_TRACE(NameOf(l));
    const Bytes raw = ImageData(l);
    const Bytes good = Zlib(raw);
    struct Variant {
      const char* name;
      Bytes stream;
      bool ok;
    };
    std::vector<Variant> variants;
    variants.push_back({"odd block late", StreamOurDecoderRefuses(raw, raw.size() * 3 / 4), true});
    variants.push_back({"odd block first", StreamOurDecoderRefuses(raw, 0), true});
    Bytes badAdler = good;
    badAdler[badAdler.size() - 1] ^= 1;
    variants.push_back({"bad Adler-32", badAdler, false});
    Bytes badHeader = good;
    badHeader[0] = 0x79;
    variants.push_back({"bad header", badHeader, false});
    variants.push_back({"truncated", Slice(good, 0, good.size() * 2 / 3), false});
    variants.push_back({"no Adler-32", Slice(good, 0, good.size() - 4), false});
    variants.push_back({"empty", Bytes{}, false});
    Bytes longer = raw;
    longer.insert(longer.end(), 5000, 1);
    variants.push_back({"yields more", Zlib(longer), false});
    variants.push_back({"yields less", Zlib(Slice(raw, 0, raw.size() - 100)), false});
    Bytes trailing = good;
    trailing.insert(trailing.end(), {9, 9, 9});
    variants.push_back({"trailing bytes", trailing, true});
    uint32_t seed = 0;
    for (const Variant& v : variants) {
      SCOPED_TRACE(v.name);
      const Bytes file = PngOf(l, v.stream);
      ASSERT_EQ(DecodePng(file).ok(), v.ok);
      ExpectSameVerdict(file, l, ++seed);
    }
  }
}

// The unfiltering keeps close behind a reader that gives the rows back as it
// reads them, slowly; a reader that gives nothing back until every row is
// made does not keep it waiting for ever.
TEST(StreamedInflate, UnfilteringKeepsCloseToTheRowsGivenBack) {
  const Layout l{8, 6, 2048, 2048};  // 16 MiB of image data
  const Bytes file = PngOf(l, Zlib(ImageData(l)));
  const size_t scanline = RowBytesOf(l) + 1;
  using Clock = std::chrono::steady_clock;
  {
    Result<PngRows> opened = PngRows::Open(Bytes(file));
    ASSERT_TRUE(opened.ok());
    PngRows& png = opened.value();
    std::atomic<uint32_t> ready{0};
    std::atomic<uint32_t> given{0};
    std::atomic<bool> done{false};
    Clock::duration longest_gap{};  // between two rows given back, by the reader
    std::thread reader([&] {
      std::vector<uint8_t> row(OutRowBytes(l));
      Clock::time_point last = Clock::now();
      for (uint32_t y = 0; y < l.height && !done.load();) {
        if (y >= ready.load()) {
          std::this_thread::yield();
          continue;
        }
        png.ConvertRow(y, row.data());
        png.ReleaseRowsBefore(++y);
        given.store(y);
        const Clock::time_point now = Clock::now();
        longest_gap = std::max(longest_gap, now - last);
        last = now;
        if (y % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    size_t most_ahead = 0;
    const char* error = png.InflateMakingRows([&](uint32_t rows) {
      ready.store(rows);
      most_ahead = std::max(most_ahead, (rows - given.load()) * scanline);
    });
    done.store(true);
    reader.join();
    EXPECT_EQ(error, nullptr);
    // Rows go back in whole 2 MiB pieces: up to one such piece more. A
    // reader held up longer than the patience (a busy machine) lets the
    // unfiltering go on.
    if (longest_gap < PngRows::kReleasePatience / 2) {
      EXPECT_LE(most_ahead, PngRows::kMostUnreleased + (size_t{2} << 20) + 2 * scanline);
    }
  }
  Result<PngRows> opened = PngRows::Open(Bytes(file));
  ASSERT_TRUE(opened.ok());
  uint32_t announced = 0;
  EXPECT_EQ(opened.value().InflateMakingRows([&](uint32_t rows) { announced = rows; }), nullptr);
  EXPECT_EQ(announced, l.height);
}

// A stream damaged somewhere fails as the whole decode fails (with its error
// text, unless garbage inflated after the damage reaches a filter type above
// 4 first), and every row announced before the failure that lies before the
// damage is right.
TEST(StreamedInflate, DamagedStreamsFail) {
  const Layout l{8, 0, 1600, 800};
  const Bytes raw = ImageData(l);
  const Bytes good = Zlib(raw);
  const Bytes goodFile = PngOf(l, good);
  std::mt19937 rng(5);
  for (int k = 0; k < 12; ++k) {
    Bytes bad = good;
    const size_t at = 2 + rng() % (good.size() - 6);
    for (size_t i = at; i < std::min(at + 1 + rng() % 16, good.size()); ++i) {
      bad[i] ^= static_cast<uint8_t>(1 + rng() % 255);
    }
    // The bytes zlib inflates before it reads the damaged byte are right.
    z_stream z{};
    ASSERT_EQ(inflateInit(&z), Z_OK);
    Bytes prefix(raw.size());
    z.next_in = const_cast<uint8_t*>(good.data());
    z.avail_in = static_cast<uInt>(at);
    z.next_out = prefix.data();
    z.avail_out = static_cast<uInt>(prefix.size());
    inflate(&z, Z_NO_FLUSH);
    const size_t trusted = z.total_out;
    inflateEnd(&z);

    const Bytes file = PngOf(l, bad);
    Result<Image> whole = DecodePng(file);
    const Made made = MakeStreamed(file, OutRowBytes(l), static_cast<uint32_t>(k));
    if (whole.ok()) {
      EXPECT_EQ(made.error, nullptr);  // damage the checks cannot see
      continue;
    }
    ASSERT_NE(made.error, nullptr) << "damage at " << at;
    // Garbage inflated after the damage may reach a scanline's filter type
    // before the inflate finds the damage itself.
    if (std::string(made.error) != "PNG scanline filter type above 4") {
      EXPECT_EQ(std::string(made.error), whole.error());
    }
    ExpectRowsOf(goodFile, l, made, trusted);
  }
}

// A scanline of filter type 5 far down stops the rows there, whether the
// inflate is still going on or not, and stops the inflate.
TEST(StreamedInflate, BrokenScanlineStopsTheRows) {
  for (const Layout& l : {Layout{8, 2, 1500, 600}, Layout{8, 3, 1800, 700}}) {
    for (uint32_t bad : {0u, 7u, l.height / 2, l.height - 1}) {
      Bytes raw = ImageData(l);
      raw[size_t{bad} * (RowBytesOf(l) + 1)] = 5;
      const Made made = MakeStreamed(PngOf(l, Zlib(raw)), OutRowBytes(l), bad);
      ASSERT_NE(made.error, nullptr);
      EXPECT_EQ(std::string(made.error), "PNG scanline filter type above 4");
      EXPECT_EQ(made.announced, bad);
    }
  }
}

// A consumer that throws stops the rows; the inflate's thread is stopped
// and joined before the exception leaves, and nothing leaks.
TEST(StreamedInflate, ThrowingConsumerStopsTheInflate) {
  const Layout l{8, 2, 1500, 600};
  Result<PngRows> opened = PngRows::Open(PngOf(l, Zlib(ImageData(l))));
  ASSERT_TRUE(opened.ok());
  EXPECT_THROW(opened.value().InflateMakingRows([](uint32_t rows) {
    if (rows == 10) throw std::runtime_error("consumer gave up");
  }),
               std::runtime_error);
}

// An inflate started and never used is stopped with the object; while it
// runs, the other ways to the image data are refused.
TEST(StreamedInflate, StartedInflateExcludesTheOtherWays) {
  const Layout l{8, 2, 1500, 600};
  const Bytes file = PngOf(l, Zlib(ImageData(l)));
  for (int wait : {0, 1, 30}) {
    Result<PngRows> opened = PngRows::Open(Bytes(file));
    ASSERT_TRUE(opened.ok());
    PngRows& png = opened.value();
    ASSERT_EQ(png.StartInflate(), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    EXPECT_FALSE(png.StreamsInflate());
    EXPECT_NE(png.StartInflate(), nullptr);
    EXPECT_NE(png.Inflate(), nullptr);
    EXPECT_FALSE(png.Whole().ok());
    EXPECT_FALSE(png.MakeRows([](uint32_t) {}));
    EXPECT_NE(png.InflateMakingIndexRows([](uint32_t) {}), nullptr) << "not a paletted image";
  }
}

// Image data of a MiB or more on the rows' way stream, however well they
// compress, unless they are large enough for the parallel inflate on the
// processors free: small, interlaced and already inflated images keep the
// ordinary way, and InflateMakingRows refuses the wrong kind of image.
TEST(StreamedInflate, OnlyWhereItPays) {
  const Layout small{8, 2, 100, 100};
  Result<PngRows> tiny = PngRows::Open(PngOf(small, Zlib(ImageData(small))));
  ASSERT_TRUE(tiny.ok());
  EXPECT_FALSE(tiny.value().StreamsInflate());
  // Small images still take the streamed way when asked to.
  const Made made = MakeStreamed(PngOf(small, Zlib(ImageData(small))), OutRowBytes(small), 3);
  EXPECT_EQ(made.error, nullptr);
  EXPECT_EQ(made.announced, small.height);

  auto grey = [](uint32_t x, uint32_t y, uint32_t) { return (x * 3 + y) % 256; };
  Result<PngRows> interlaced = PngRows::Open(Png(
      {Ihdr(2000, 1000, 8, 0, 1), Chunk("IDAT", Zlib(Scanlines(2000, 1000, 8, 0, true, grey))),
       Iend()}));
  ASSERT_TRUE(interlaced.ok());
  EXPECT_FALSE(interlaced.value().StreamsInflate());
  EXPECT_NE(interlaced.value().InflateMakingRows([](uint32_t) {}), nullptr);

  // A few MiB of image data.
  const Layout big{8, 0, 2000, 1000};
  const Bytes bigStream = Zlib(ImageData(big));
  Result<PngRows> inflated = PngRows::Open(PngOf(big, bigStream));
  ASSERT_TRUE(inflated.ok());
  EXPECT_TRUE(inflated.value().StreamsInflate());
  EXPECT_NE(inflated.value().InflateMakingIndexRows([](uint32_t) {}), nullptr)
      << "not a paletted image";
  ASSERT_EQ(inflated.value().Inflate(), nullptr);
  EXPECT_FALSE(inflated.value().StreamsInflate());

  // Image data that hardly compress (8 bytes per pixel), stored blocks our
  // decoder copies as they are.
  const Layout noisy{16, 6, 800, 700};
  Bytes raw(size_t{noisy.height} * (RowBytesOf(noisy) + 1));
  std::mt19937 rng(9);
  for (uint8_t& b : raw) b = static_cast<uint8_t>(rng());
  for (uint32_t y = 0; y < noisy.height; ++y) raw[y * (RowBytesOf(noisy) + 1)] = 0;
  Result<PngRows> incompressible = PngRows::Open(PngOf(noisy, Zlib(raw)));
  ASSERT_TRUE(incompressible.ok());
  EXPECT_TRUE(incompressible.value().StreamsInflate());
  EXPECT_NE(inflated.value().InflateMakingRows([](uint32_t) {}), nullptr);
}

}  // namespace
}  // namespace r1k
