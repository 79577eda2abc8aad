// The encoder's output against libjpeg-turbo coding the same Y/Cb/Cr planes
// from raw data: tables and entropy-coded data must agree byte for byte.
#include <gtest/gtest.h>

#include "jpeg/jpeg_encode_oracle.h"
#include "platform/jpeg/jpeg_encoder.h"
#include "platform/jpeg/jpeg_tables.h"
#include "platform/system/byte_sink.h"

namespace r1k {
namespace {

using test::Layout;
using test::Pattern;

// A failed encode is recorded without stopping the test, and whatever bytes had reached the sink
// are still returned.
std::vector<uint8_t> Encode(const Image& image) {
  MemorySink sink;
  EXPECT_TRUE(EncodeJpeg(image, sink));
  return sink.bytes;
}

// Compares everything from SOS on, and the tables libjpeg wrote.
void ExpectSameAsLibjpeg(const Image& image, const std::string& what) {
  const std::vector<uint8_t> ours = Encode(image);
  // The reference codes planes worked out apart from the encoder, so a mismatch can come from
  // colour conversion, chroma averaging or edge padding as well as from the DCT and the entropy
  // coding. Its frame has the padded size, and the frame headers are not compared.
  const std::vector<uint8_t> reference = test::LibjpegEncodePlanes(test::ReferencePlanes(image));
  ASSERT_FALSE(reference.empty()) << what;
  const test::FileParts a = test::SplitFile(ours);
  const test::FileParts b = test::SplitFile(reference);
  // An ASSERT leaves this helper only; a calling loop goes on to its next picture.
  ASSERT_FALSE(a.fromScan.empty()) << what;
  EXPECT_TRUE(a.fromScan == b.fromScan)
      << what << ": entropy-coded data differ (" << a.fromScan.size() << " bytes against "
      << b.fromScan.size() << ")";
  // The loop runs over the reference's slots, so a table that only our file has passes: grey
  // output carries two quantisation tables. A slot we lack makes at() throw, which fails the test.
  for (const auto& [slot, table] : b.quantTables) EXPECT_EQ(a.quantTables.at(slot), table) << what;
  for (const auto& [slot, table] : b.huffmanTables) {
    EXPECT_EQ(a.huffmanTables.at(slot), table) << what;
  }
  // With the loop above, equal counts mean that both files define the same Huffman slots and no
  // others.
  EXPECT_EQ(a.huffmanTables.size(), b.huffmanTables.size()) << what;
}

TEST(JpegEncodeAgainstLibjpeg, TablesOfColourAndGreyOutput) {
  for (Layout layout : {Layout::kRgba8Premul, Layout::kGray8}) {
    const Image image = test::MakeImage(layout, 16, 16, Pattern::kSmooth);
    const test::FileParts ours = test::SplitFile(Encode(image));
    const test::FileParts ref = test::SplitFile(test::LibjpegEncodePlanes(test::ReferencePlanes(image)));
    ASSERT_EQ(ours.quantTables.size(), 2u);  // both tables, grey output included
    EXPECT_EQ(ours.quantTables.at(0), ref.quantTables.at(0));
    if (layout == Layout::kRgba8Premul) {
      EXPECT_EQ(ours.quantTables.at(1), ref.quantTables.at(1));
      EXPECT_EQ(ours.huffmanTables, ref.huffmanTables);
    } else {
      EXPECT_EQ(ours.huffmanTables, ref.huffmanTables);  // luminance tables only
      // One DC and one AC table, both for slot 0.
      EXPECT_EQ(ours.huffmanTables.size(), 2u);
    }
  }
}

TEST(JpegEncodeAgainstLibjpeg, SizesAndPatterns) {
  struct Size {
    uint32_t w, h;
  };
  // Sizes on and off the MCU grid: 8x8 is one grey MCU, 16x16 one colour MCU, and 17x9 is padded
  // to 24x16 in grey but to 32x16 in colour.
  const Size sizes[] = {{1, 1}, {8, 8}, {16, 16}, {17, 9}, {33, 31}, {1000, 3}, {9, 40}};
  for (Layout layout : {Layout::kGray8, Layout::kRgba8Premul}) {
    for (Pattern pattern : {Pattern::kSmooth, Pattern::kNoise, Pattern::kBasisBlocks}) {
      for (Size s : sizes) {
        ExpectSameAsLibjpeg(test::MakeImage(layout, s.w, s.h, pattern),
                            std::string(test::LayoutName(layout)) + " " +
                                std::to_string(s.w) + "x" + std::to_string(s.h) + " pattern " +
                                std::to_string(static_cast<int>(pattern)));
      }
    }
  }
}

TEST(JpegEncodeAgainstLibjpeg, EverySourceLayout) {
  // The list is kept by hand: a value added to Layout is tested here only once it is added too.
  const Layout layouts[] = {
      Layout::kGray8,     Layout::kGray16,    Layout::kRgba8Premul, Layout::kRgba8Straight,
      Layout::kRgba16Premul, Layout::kRgba16Straight, Layout::kPaletted,
      Layout::kYCbCr444,  Layout::kYCbCr440,  Layout::kYCbCr422,    Layout::kYCbCr420,
      Layout::kYCbCr411,  Layout::kYCbCr410,  Layout::kCmyk8};
  for (Layout layout : layouts) {
    for (Pattern pattern : {Pattern::kSmooth, Pattern::kNoise}) {
      // Odd sizes so that partial chroma blocks and MCU edges both occur.
      ExpectSameAsLibjpeg(test::MakeImage(layout, 37, 23, pattern),
                          std::string(test::LayoutName(layout)) + " pattern " +
                              std::to_string(static_cast<int>(pattern)));
    }
  }
}

// A large noisy picture: long files, many 4096-byte flushes, FF bytes in the
// data (stuffed) and zero runs of 16 and more.
TEST(JpegEncodeAgainstLibjpeg, LargeNoisyAndSparsePictures) {
  const Image noisy = test::MakeImage(Layout::kRgba8Premul, 1000, 333, Pattern::kNoise);
  ExpectSameAsLibjpeg(noisy, "noise 1000x333");
  const test::FileParts parts = test::SplitFile(Encode(noisy));
  bool stuffed = false;
  for (size_t i = 0; i + 1 < parts.fromScan.size(); ++i) {
    stuffed |= parts.fromScan[i] == 0xFF && parts.fromScan[i + 1] == 0x00;
  }
  // Shows that the noise really produces stuffed bytes; without it the comparison above could pass
  // with that path never taken.
  EXPECT_TRUE(stuffed);
  const Image sparse = test::MakeImage(Layout::kGray8, 1000, 333, Pattern::kBasisBlocks);
  ExpectSameAsLibjpeg(sparse, "basis blocks grey 1000x333");
  // One ZRL symbol stands for 16 zeros, so a run of 32 needs two in a row before the next
  // coefficient is coded.
  EXPECT_GE(test::LongestZeroRun(Encode(sparse), jpeg_enc::kZigZag.data()), 32);
  ExpectSameAsLibjpeg(test::MakeImage(Layout::kYCbCr444, 1000, 250, Pattern::kBasisBlocks),
                      "basis blocks colour 1000x250");
}

}  // namespace
}  // namespace r1k
