// A large PNG inflated on many cores gives the file's memory back as it
// goes; when the inflate then meets a doubt, the file is read anew and
// inflated the ordinary way, so that the result and the errors are those of
// a file kept whole.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/png/png_decoder.h"
#include "platform/system/parallel.h"
#include "png_decode_builder.h"

namespace r1k {
namespace {

using namespace png_test;

// Grey noise of 3000 x 3000 pixels: image data of more than 8 MiB however
// they are compressed, enough for the inflate to cut them into pieces. With
// `brokenAdler` the stream's Adler-32 is wrong.
Bytes NoisePng(bool brokenAdler, uint32_t height = 3000) {
  std::mt19937 rng(7);
  Bytes raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < 3000; ++x) raw.push_back(static_cast<uint8_t>(rng()));
  }
  Bytes stream = Zlib(raw);
  if (brokenAdler) stream.back() ^= 1;
  return Png({Ihdr(3000, height, 8, 0), Chunk("IDAT", stream), Iend()});
}

// Every row of an inflated grey image, through MakeRows and ConvertRow.
Bytes AllRows(PngRows& rows, uint32_t width, uint32_t height) {
  Bytes made(size_t{width} * height);
  EXPECT_TRUE(rows.MakeRows([&](uint32_t n) { rows.ConvertRow(n - 1, made.data() + size_t{n - 1} * width); }));
  return made;
}

bool CutIntoPieces() { return LogicalProcessorCount() >= 8; }

TEST(PngRowsReread, AGoodFileNeedsNoSecondRead) {
  const Bytes file = NoisePng(false);
  Result<Image> whole = DecodePng(file);
  ASSERT_TRUE(whole.ok()) << whole.error();
  int reads = 0;
  Result<PngRows> opened = PngRows::Open(Bytes(file), [&](std::vector<uint8_t>& again) {
    ++reads;
    again = file;
    return true;
  });
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_EQ(opened.value().Inflate(), nullptr);
  EXPECT_EQ(AllRows(opened.value(), 3000, 3000), std::get<Gray8>(whole.value()).pix);
  EXPECT_EQ(reads, 0);
}

// The file read anew decides: the same error as for a file kept whole, or
// the reading's own error.
TEST(PngRowsReread, ADoubtIsSettledByTheFileReadAnew) {
  if (!CutIntoPieces()) GTEST_SKIP() << "the inflate is cut into pieces on 8 processors or more";
  const Bytes broken = NoisePng(true);
  Result<PngRows> kept = PngRows::Open(Bytes(broken));
  ASSERT_TRUE(kept.ok());
  const char* keptError = kept.value().Inflate();
  ASSERT_NE(keptError, nullptr);

  struct Case {
    const char* name;
    Bytes again;  // what the second read yields; empty: the read fails
    std::string error;
  };
  const Case cases[] = {
      {"same file", broken, keptError},
      {"unreadable", {}, "PNG file could not be read again"},
      {"another header", NoisePng(true, 2999), "PNG file changed while it was read"},
  };
  for (const Case& c : cases) {
    int reads = 0;
    Result<PngRows> opened = PngRows::Open(Bytes(broken), [&](std::vector<uint8_t>& again) {
      ++reads;
      again = c.again;
      return !c.again.empty();
    });
    ASSERT_TRUE(opened.ok()) << c.name;
    const char* error = opened.value().Inflate();
    ASSERT_NE(error, nullptr) << c.name;
    EXPECT_EQ(std::string(error), c.error) << c.name;
    EXPECT_EQ(reads, 1) << c.name;
  }
}

}  // namespace
}  // namespace r1k
