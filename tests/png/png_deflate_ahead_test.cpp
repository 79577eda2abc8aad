// The image data compressed ahead, while the image is being made: whatever
// was made ahead (every piece, some, none) and whether or not the image was
// known to be opaque, the PNG is byte for byte the one written without it;
// a piece is made only once the rows it covers are final and, unless the
// image was known opaque, some final row has shown a translucent pixel; a
// stream too small for pieces is never made ahead.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/image/image.h"
#include "platform/png/png_deflate_ahead.h"
#include "platform/png/png_encoder.h"
#include "platform/system/byte_sink.h"

namespace r1k {
namespace {

std::vector<uint8_t> Encoded(const Image& image, PngDeflateAhead* ahead) {
  MemorySink sink;
  EXPECT_TRUE(EncodePng(image, sink, ahead));
  return sink.bytes;
}

// A smooth picture (so that filters and matches matter), opaque or with
// some translucent pixels.
template <typename Layout>
Layout Picture(uint32_t width, uint32_t height, bool translucent) {
  using Sample = typename decltype(Layout::pix)::value_type;
  const uint32_t full = static_cast<Sample>(~Sample{0});
  std::mt19937 random(width + height);
  Layout image{width, height, {}};
  image.pix.resize(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      Sample* p = &image.pix[(size_t{y} * width + x) * 4];
      const uint32_t alpha = translucent && (x + y) % 97 == 0 ? full / 2 : full;
      for (int c = 0; c < 3; ++c) {
        const uint32_t v = ((x * (c + 1) + y * 3) * full / (width * 4) + random() % 3) % full;
        p[c] = static_cast<Sample>(v * alpha / full);  // premultiplied
      }
      p[3] = static_cast<Sample>(alpha);
    }
  }
  return image;
}

// Starts `ahead` on the image, tells it `rows` rows are final and runs
// its steps until it has none; the number of pieces made.
int MakeAhead(PngDeflateAhead& ahead, const Image& image, uint32_t rows) {
  ahead.Start(image);
  ahead.RowsDone(rows);
  int made = 0;
  while (ahead.Step()) ++made;
  return made;
}

TEST(PngDeflateAhead, SameBytesWhateverWasMadeAhead) {
  struct Case {
    std::string name;
    Image image;
    bool translucent;
  };
  const Case images[] = {
      {"opaque 16-bit", Picture<Rgba16Premul>(300, 260, false), false},
      {"translucent 16-bit", Picture<Rgba16Premul>(300, 260, true), true},
      {"opaque 8-bit", Picture<Rgba8Premul>(500, 260, false), false},
      {"translucent 8-bit", Picture<Rgba8Premul>(500, 260, true), true},
  };
  for (const Case& c : images) {
    const std::vector<uint8_t> plain = Encoded(c.image, nullptr);
    const uint32_t height = HeightOf(c.image);
    for (bool guessOpaque : {true, false}) {
      for (uint32_t rows : {height, height / 2, 0u}) {
        PngDeflateAhead ahead(guessOpaque);
        const int made = MakeAhead(ahead, c.image, rows);
        const std::string what = c.name + (guessOpaque ? ", guessed opaque" : ", guessed not") +
                                 ", rows " + std::to_string(rows);
        if (rows == height && (guessOpaque || c.translucent)) {
          EXPECT_GT(made, 1) << what;
        }
        if (!guessOpaque && !c.translucent) {
          EXPECT_EQ(made, 0) << what;  // its pieces would be for the wrong format
        }
        if (rows == 0) {
          EXPECT_EQ(made, 0) << what;
        }
        EXPECT_TRUE(Encoded(c.image, &ahead) == plain) << what;
      }
    }
  }
}

// Each 64 KiB piece waits for the last row it covers.
TEST(PngDeflateAhead, MakesAPieceOnlyOnceItsRowsAreFinal) {
  const Image image = Picture<Rgba16Premul>(300, 260, false);  // 1801-byte scanlines
  const uint64_t stride = 300 * 6 + 1;
  PngDeflateAhead ahead(true);
  ahead.Start(image);
  const uint32_t lastRowOfFirstPiece = static_cast<uint32_t>((65536 - 1) / stride);
  ahead.RowsDone(lastRowOfFirstPiece);
  EXPECT_FALSE(ahead.Step());
  ahead.RowsDone(lastRowOfFirstPiece + 1);
  EXPECT_TRUE(ahead.Step());
  EXPECT_FALSE(ahead.Step());
  ahead.RowsDone(5);  // a smaller count changes nothing
  EXPECT_FALSE(ahead.Step());
  EXPECT_TRUE(Encoded(image, &ahead) == Encoded(image, nullptr));
}

// Not known opaque, an image whose only translucent pixel is in its last
// row has its pieces made once that row is final, not before.
TEST(PngDeflateAhead, WaitsForATranslucentPixelWhenOpacityIsNotKnown) {
  Rgba8Premul picture = Picture<Rgba8Premul>(500, 260, false);
  picture.pix[picture.pix.size() - 1] = 128;
  const Image image = picture;
  PngDeflateAhead ahead(false);
  ahead.Start(image);
  ahead.RowsDone(259);
  EXPECT_FALSE(ahead.Step());
  ahead.RowsDone(260);
  int made = 0;
  while (ahead.Step()) ++made;
  EXPECT_GT(made, 1);
  EXPECT_TRUE(Encoded(image, &ahead) == Encoded(image, nullptr));
}

TEST(PngDeflateAhead, LeavesASmallStreamToTheEncoder) {
  const Image image = Picture<Rgba8Premul>(100, 100, false);  // 30 KB of scanlines
  PngDeflateAhead ahead(true);
  EXPECT_EQ(MakeAhead(ahead, image, 100), 0);
  EXPECT_TRUE(Encoded(image, &ahead) == Encoded(image, nullptr));
}

}  // namespace
}  // namespace r1k
