// Checks of a written PNG: the exact chunk sequence and framing, and the
// comparison of its samples with the reference's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/png_files.h"

namespace r1k::test {

inline uint32_t Be32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Signature, IHDR (13 bytes, methods 0 0 0), for colour type 3 a PLTE and
// an optional tRNS, IDAT chunks of exactly 32768 bytes but the last (which is
// not empty), the first starting 78 9C, and an empty IEND ending the file.
inline void ExpectPngFraming(const Bytes& file) {
  const std::optional<std::vector<PngChunk>> split = SplitPngChunks(file);
  ASSERT_TRUE(split.has_value()) << "not a chunk sequence, " << file.size() << " bytes";
  const std::vector<PngChunk>& chunks = *split;
  ASSERT_GE(chunks.size(), 3u);
  for (const PngChunk& c : chunks) EXPECT_TRUE(c.crcOk) << c.type;
  ASSERT_EQ(chunks[0].type, "IHDR");
  ASSERT_EQ(chunks[0].data.size(), 13u);
  EXPECT_EQ(chunks[0].data[10], 0) << "compression method";
  EXPECT_EQ(chunks[0].data[11], 0) << "filter method";
  EXPECT_EQ(chunks[0].data[12], 0) << "interlace method";
  size_t i = 1;
  if (chunks[0].data[9] == 3) {
    ASSERT_EQ(chunks[i].type, "PLTE");
    ++i;
    if (i < chunks.size() && chunks[i].type == "tRNS") ++i;
  }
  const size_t firstIdat = i;
  while (i < chunks.size() && chunks[i].type == "IDAT") ++i;
  ASSERT_GT(i, firstIdat) << "no IDAT after the header chunks";
  for (size_t k = firstIdat; k + 1 < i; ++k) EXPECT_EQ(chunks[k].data.size(), 32768u) << "IDAT " << k - firstIdat;
  EXPECT_GE(chunks[i - 1].data.size(), 1u);
  EXPECT_LE(chunks[i - 1].data.size(), 32768u);
  ASSERT_GE(chunks[firstIdat].data.size(), 2u);
  EXPECT_EQ(chunks[firstIdat].data[0], 0x78);
  EXPECT_EQ(chunks[firstIdat].data[1], 0x9C);
  ASSERT_EQ(i + 1, chunks.size()) << "after the IDATs: " << (i < chunks.size() ? chunks[i].type : "");
  const Bytes iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_TRUE(std::equal(iend.begin(), iend.end(), file.end() - 12));
}

// Same header, palette and every sample; the first differing sample is named.
inline void ExpectSamePicture(const PngPicture& actual, const PngPicture& expected) {
  EXPECT_EQ(actual.colourType, expected.colourType);
  EXPECT_EQ(actual.depth, expected.depth);
  ASSERT_EQ(actual.width, expected.width);
  ASSERT_EQ(actual.height, expected.height);
  EXPECT_FALSE(actual.interlaced);
  EXPECT_EQ(actual.plte, expected.plte);
  EXPECT_EQ(actual.trns, expected.trns);
  ASSERT_EQ(actual.samples.size(), expected.samples.size());
  const size_t channels = ChannelsOf(expected.colourType);
  size_t differing = 0, first = 0;
  for (size_t k = 0; k < actual.samples.size(); ++k) {
    if (actual.samples[k] != expected.samples[k] && differing++ == 0) first = k;
  }
  if (differing > 0) {
    const size_t pixel = first / channels;
    ADD_FAILURE() << differing << " samples differ; first at x " << pixel % expected.width << " y "
                  << pixel / expected.width << " channel " << first % channels << ": written "
                  << actual.samples[first] << ", reference " << expected.samples[first];
  }
}

}  // namespace r1k::test
