// What the decoder refuses (other coding processes, malformed segments and
// entropy-coded data, truncation, impossible sizes) and the leniencies it
// keeps between segments.
#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <iterator>

#include "jpeg_decode_compare.h"
#include "jpeg_decode_edit.h"

namespace r1k::jpeg_test {
namespace {

Bytes ReadFixture(const std::string& name) {
  std::ifstream in(std::string(R1K_FIXTURES) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

MakeOptions Colour420() {
  MakeOptions o;
  o.sampling = {{2, 2}, {1, 1}, {1, 1}};
  return o;
}
MakeOptions Progressive() {
  MakeOptions o = Colour420();
  o.progressive = true;
  return o;
}
MakeOptions Restarts() {
  MakeOptions o = Colour420();
  o.restartInterval = 1;
  return o;
}

// The byte `offset` bytes into the segment with marker `code` set to v.
Bytes Patch(Bytes f, uint8_t code, size_t offset, uint8_t v) {
  f.at(FindSegment(f, code) + offset) = v;
  return f;
}
Bytes PatchAt(Bytes f, size_t at, uint8_t v) {
  f.at(at) = v;
  return f;
}
// A copy of the n-th (from 0) segment with marker `code`.
Bytes NthSegment(const Bytes& f, uint8_t code, int n) {
  const size_t at = FindMarker(f, code, n);
  return Bytes(f.begin() + static_cast<ptrdiff_t>(at),
               f.begin() + static_cast<ptrdiff_t>(at + SegmentSize(f, at)));
}
Bytes Erase(Bytes f, size_t at, size_t n) {
  f.erase(f.begin() + static_cast<ptrdiff_t>(at), f.begin() + static_cast<ptrdiff_t>(at + n));
  return f;
}

struct Case {
  const char* name;
  Bytes file;
};

TEST(JpegDecodeReject, RefusedFiles) {
  const Bytes base = MakeJpeg(Colour420());
  const Bytes prog = MakeJpeg(Progressive());
  const Bytes rst = MakeJpeg(Restarts());
  MakeOptions cmyk;
  cmyk.input = cmyk.stored = JCS_CMYK;
  cmyk.jfif = false;
  const size_t sof = FindSegment(base, 0xC0);
  const size_t sos = FindSegment(base, 0xDA);
  const size_t eoi = base.size() - 2;
  const Bytes sofSegment(base.begin() + sof, base.begin() + sof + SegmentSize(base, sof));
  // libjpeg-turbo writes one table per DHT segment: DC 0, AC 0, DC 1, AC 1.
  const Bytes dcTable = NthSegment(base, 0xC4, 0);
  const Bytes acTable = NthSegment(base, 0xC4, 1);
  ASSERT_EQ(dcTable.at(4), 0x00);
  ASSERT_EQ(acTable.at(4), 0x10);
  // SOF0 payload: P, Y, X, Nf, then id, HV, Tq per component (offsets from FF).
  const std::vector<Case> cases = {
      {"arithmetic coding", ReadFixture("jpeg/testimgari.jpg")},
      {"12-bit samples", ReadFixture("jpeg/monkey12.jpg")},
      {"lossless frame", Patch(base, 0xC0, 1, 0xC3)},
      {"hierarchical frame", Patch(base, 0xC0, 1, 0xC5)},
      {"arithmetic frame", Patch(base, 0xC0, 1, 0xC9)},
      {"progressive arithmetic frame", Patch(base, 0xC0, 1, 0xCA)},
      {"precision 12", Patch(base, 0xC0, 4, 12)},
      {"sampling factor 3", Patch(base, 0xC0, 11, 0x32)},
      {"sampling factor 0", Patch(base, 0xC0, 14, 0x01)},
      {"chroma factors not dividing luma", Patch(Patch(base, 0xC0, 14, 0x41), 0xC0, 17, 0x41)},
      {"third component unlike the second", Patch(base, 0xC0, 17, 0x12)},
      {"two components claimed", Patch(base, 0xC0, 9, 2)},
      {"height 0", Patch(Patch(base, 0xC0, 5, 0), 0xC0, 6, 0)},
      {"quantisation slot 4", Patch(base, 0xC0, 12, 4)},
      {"duplicate component id", Patch(base, 0xC0, 13, 1)},
      {"second frame header", Insert(base, sof, sofSegment)},
      {"scan before frame header", RemoveSegment(base, 0xC0)},
      {"no scan", Insert(Bytes(base.begin(), base.begin() + sos), sos, {0xFF, 0xD9})},
      {"four components without Adobe", RemoveSegment(MakeJpeg(cmyk), 0xEE)},
      {"restart marker out of cycle", PatchAt(rst, FindMarker(rst, 0xD0) + 1, 0xD1)},
      {"restart marker missing", Erase(rst, FindMarker(rst, 0xD0), 2)},
      {"restart marker without interval", RemoveSegment(rst, 0xDD)},
      // After an interval's data the next two bytes must be the marker.
      {"fill byte before a restart marker", Insert(rst, FindMarker(rst, 0xD0), {0xFF})},
      {"data byte before a restart marker", Insert(rst, FindMarker(rst, 0xD0), {0x5A})},
      {"scan data ends early", Insert(Bytes(base.begin(), base.begin() + sos + 40), sos + 40, {0xFF, 0xD9})},
      {"no EOI", Bytes(base.begin(), base.end() - 2)},
      {"DNL marker", Insert(base, eoi, Segment(0xDC, {0, 31}))},
      {"DAC segment", Insert(base, sof, Segment(0xCC, {0x00, 0x10}))},
      {"DHP segment", Insert(base, sof, Segment(0xDE, {}))},
      {"EXP segment", Insert(base, sof, Segment(0xDF, {0x11}))},
      {"JPG extension marker", Insert(base, sof, Segment(0xF0, {}))},
      {"reserved marker", Insert(base, sof, Segment(0x02, {}))},
      {"second SOI", Insert(base, sof, {0xFF, 0xD8})},
      {"DQT slot 4", Patch(base, 0xDB, 4, 0x04)},
      {"DQT precision 2", Patch(base, 0xDB, 4, 0x20)},
      {"DQT zero entry", Patch(base, 0xDB, 5, 0)},
      {"DQT length short", Patch(base, 0xDB, 3, 0x42)},
      {"DHT class 2", Patch(base, 0xC4, 4, 0x20)},
      {"DHT codes overflow", Patch(base, 0xC4, 5, 3)},
      {"DHT DC value above 11", Patch(base, 0xC4, 4 + 17, 12)},
      {"DRI length", Patch(Insert(base, sos, Segment(0xDD, {0, 1, 0})), 0xDD, 3, 5)},
      {"SOS unknown component", Patch(base, 0xDA, 5, 9)},
      {"SOS components out of frame order", Patch(Patch(base, 0xDA, 5, 2), 0xDA, 7, 1)},
      {"SOS undefined table", Patch(Patch(base, 0xC0, 1, 0xC1), 0xDA, 6, 0x22)},
      {"baseline scan using slot 2", Patch(Patch(base, 0xC4, 4, 0x02), 0xDA, 6, 0x20)},
      // A baseline frame may not define slots 2 and 3 even when no scan uses them.
      {"baseline DHT DC slot 2, unused", Insert(base, sos, PatchAt(dcTable, 4, 0x02))},
      {"baseline DHT AC slot 3, unused", Insert(base, sos, PatchAt(acTable, 4, 0x13))},
      {"sequential scan with Se 62", Patch(base, 0xDA, 12, 62)},
      {"progressive DC scan with Se 5", Patch(prog, 0xDA, 12, 5)},
      {"progressive first scan refining", Patch(prog, 0xDA, 13, 0x10)},
      {"frame 65535 x 65535, few bytes",
       Patch(Patch(Patch(Patch(base, 0xC0, 5, 0xFF), 0xC0, 6, 0xFF), 0xC0, 7, 0xFF), 0xC0, 8, 0xFF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.empty());
    EXPECT_FALSE(DecodeJpeg(c.file).ok());
  }
}

// Entropy-coded bits, most significant first, with 0xFF stuffing and
// padding with 1-bits.
class BitPacker {
 public:
  void Put(uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      byte_ = static_cast<uint8_t>((byte_ << 1) | ((bits >> i) & 1));
      if (++filled_ == 8) Flush();
    }
  }
  Bytes Finish() {
    while (filled_ != 0) Put(1, 1);
    return std::move(out_);
  }

 private:
  void Flush() {
    out_.push_back(byte_);
    if (byte_ == 0xFF) out_.push_back(0x00);
    byte_ = 0;
    filled_ = 0;
  }
  Bytes out_;
  uint8_t byte_ = 0;
  int filled_ = 0;
};

// A progressive grey file of side x side pixels whose scans are all legal
// and nearly free in bytes: a DC scan of 1-bit codes, then AC scans of
// single coefficients made of end-of-band runs only, first scans with
// Al = 13 and then refinement scans down to Al = refinedTo.
Bytes CheapScans(uint16_t side, int refinedTo) {
  Bytes f = {0xFF, 0xD8};
  Bytes dqt(65, 1);
  dqt[0] = 0;
  auto append = [&](const Bytes& b) { f.insert(f.end(), b.begin(), b.end()); };
  append(Segment(0xDB, dqt));
  append(Segment(0xC2, {8, uint8_t(side >> 8), uint8_t(side), uint8_t(side >> 8), uint8_t(side), 1, 1, 0x11, 0}));
  // DC: one 1-bit code for a zero difference. AC: 4-bit codes for the
  // end-of-band runs EOB0..EOB14 (code = r).
  Bytes dht = {0x00, 1};
  dht.resize(17, 0);
  dht.push_back(0x00);
  Bytes ac = {0x10, 0, 0, 0, 15};
  ac.resize(17, 0);
  for (int r = 0; r < 15; ++r) ac.push_back(static_cast<uint8_t>(r << 4));
  dht.insert(dht.end(), ac.begin(), ac.end());
  append(Segment(0xC4, dht));
  const uint32_t blocks = uint32_t{side / 8u} * (side / 8u);
  auto scan = [&](int ss, int ah, int al) {
    append(Segment(0xDA, {1, 1, 0x00, uint8_t(ss), uint8_t(ss), uint8_t(ah << 4 | al)}));
    BitPacker bits;
    if (ss == 0) {
      for (uint32_t b = 0; b < blocks; ++b) bits.Put(0, 1);
    } else {
      for (uint32_t left = blocks; left > 0;) {
        const uint32_t run = std::min<uint32_t>(left, 32767);
        const int r = std::bit_width(run) - 1;
        bits.Put(static_cast<uint32_t>(r), 4);
        bits.Put(run - (1u << r), r);
        left -= run;
      }
    }
    append(bits.Finish());
  };
  scan(0, 0, 0);
  for (int k = 1; k < 64; ++k) scan(k, 0, 13);
  for (int ah = 13; ah > refinedTo; --ah)
    for (int k = 1; k < 64; ++k) scan(k, ah, ah - 1);
  append({0xFF, 0xD9});
  return f;
}

// Successive approximation allows hundreds of scans per component, each
// visiting every block for a few bytes; the decoder bounds that work by
// the file's size.
TEST(JpegDecodeReject, ProgressiveWorkFollowsTheFileSize) {
  const Bytes few = CheapScans(4096, 13);     // 64 scans
  const Bytes many = CheapScans(4096, 0);     // 883 scans
  EXPECT_TRUE(DecodeJpeg(few).ok());
  EXPECT_FALSE(DecodeJpeg(many).ok());
}

// A frame of more scans than are decoded together is decoded scan after
// scan over the whole image, also when a sink is offered for its samples:
// the image comes back whole.
TEST(JpegDecodeReject, ManyScansAreDecodedWhole) {
  const Bytes many = CheapScans(64, 11);  // 190 scans
  const Result<Image> whole = DecodeJpegWholeImage(many, 1);
  ASSERT_TRUE(whole.ok());
  const Result<Image> decoded = DecodeJpeg(many);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(std::get<Gray8>(decoded.value()).pix, std::get<Gray8>(whole.value()).pix);
  struct NoSink : StreamedRows {
    void TakeRows(int, uint32_t, uint32_t, const uint8_t*, size_t) override { ++rows; }
    int rows = 0;
  } sink;
  bool streamed = true;
  const Result<Image> offered = DecodeJpegStreamed(
      many, [&](const Image&) -> StreamedRows* { return &sink; }, streamed);
  ASSERT_TRUE(offered.ok());
  EXPECT_FALSE(streamed);
  EXPECT_EQ(sink.rows, 0);
  EXPECT_EQ(std::get<Gray8>(offered.value()).pix, std::get<Gray8>(whole.value()).pix);
}

TEST(JpegDecodeReject, EveryTruncationFails) {
  for (const MakeOptions& o : {Colour420(), Progressive(), Restarts()}) {
    const Bytes file = MakeJpeg(o);
    ASSERT_TRUE(DecodeJpeg(file).ok());
    for (size_t n = 0; n < file.size() - 1; ++n) {
      SCOPED_TRACE(n);
      EXPECT_FALSE(DecodeJpeg(Bytes(file.begin(), file.begin() + n)).ok());
    }
  }
}

// Flipping each bit of the entropy-coded data either is refused or decodes
// without fault; under the sanitizers this shows bounded reads and writes.
TEST(JpegDecodeReject, CorruptDataStaysInBounds) {
  for (const MakeOptions& o : {Colour420(), Progressive(), Restarts()}) {
    const Bytes file = MakeJpeg(o);
    for (size_t at = FindSegment(file, 0xDA); at < file.size(); at += 3) {
      Bytes bad = file;
      bad[at] ^= static_cast<uint8_t>(1u << (at % 8));
      (void)DecodeJpeg(bad);
    }
  }
}

// A scan that fails part way while other threads transform its batches,
// or decode other restart intervals: truncated and corrupted files of many
// batches give with several workers the outcome they give with one, and
// where they decode, the same samples. With restart intervals the markers
// are found before the intervals are decoded; a marker out of turn, a
// missing one, bytes left before one or a stray one give the verdict of
// the decoding in order.
TEST(JpegDecodeReject, FailuresWithSeveralWorkers) {
  MakeOptions o = Colour420();
  o.width = 1500, o.height = 900;
  const Bytes plain = MakeJpeg(o);
  o.restartInterval = 94;  // one MCU row
  const Bytes rows = MakeJpeg(o);
  o.restartInterval = 7;  // intervals across rows: batches of 7 rows
  const Bytes sevens = MakeJpeg(o);
  auto expectSameOutcome = [](const Bytes& file) {
    const Result<Image> one = DecodeJpegWithWorkers(file, 1);
    for (unsigned workers : {2u, 4u, 9u}) {
      const Result<Image> many = DecodeJpegWithWorkers(file, workers);
      ASSERT_EQ(many.ok(), one.ok()) << "workers " << workers;
      if (!one.ok()) continue;
      const auto& want = std::get<YCbCr>(one.value());
      const auto& got = std::get<YCbCr>(many.value());
      EXPECT_TRUE(got.y == want.y && got.cb == want.cb && got.cr == want.cr);
    }
  };
  for (const Bytes* file : {&plain, &rows, &sevens}) {
    const size_t sos = FindSegment(*file, 0xDA);
    for (size_t at = sos + 200; at < file->size(); at += (file->size() - sos) / 23) {
      SCOPED_TRACE(at);
      for (unsigned workers : {2u, 4u, 9u})
        EXPECT_FALSE(DecodeJpegWithWorkers(Bytes(file->begin(), file->begin() + at), workers).ok());
      Bytes bad = *file;
      bad[at] ^= 0x10;
      expectSameOutcome(bad);
    }
  }
  const size_t rst = FindMarker(rows, 0xD3);
  ASSERT_NE(rst, std::string::npos);
  const std::vector<Case> markers = {
      {"out of turn", PatchAt(rows, rst + 1, 0xD5)},
      {"missing", Erase(rows, rst, 2)},
      {"data before it", Insert(rows, rst, {0x12, 0x34})},
      {"stray one", Insert(rows, rst - 5, {0xFF, 0xD3})},
      {"another marker", PatchAt(rows, rst + 1, 0xC4)},
  };
  for (const Case& m : markers) {
    SCOPED_TRACE(m.name);
    EXPECT_FALSE(DecodeJpegWithWorkers(m.file, 1).ok());
    expectSameOutcome(m.file);
  }
  expectSameOutcome(rows);
  expectSameOutcome(sevens);
}

TEST(JpegDecodeReject, AcceptedBetweenSegments) {
  const Bytes base = MakeJpeg(Colour420());
  const Result<Image> reference = DecodeJpeg(base);
  ASSERT_TRUE(reference.ok());
  const size_t dqt = FindSegment(base, 0xDB);
  const size_t sos = FindSegment(base, 0xDA);
  // An extended sequential frame may use Huffman slots 2 and 3.
  const Bytes sof1 = Patch(Patch(Patch(base, 0xC0, 1, 0xC1), 0xC4, 4, 0x02), 0xDA, 6, 0x20);
  const size_t sof = FindSegment(base, 0xC0);
  const Bytes acSlot3 = PatchAt(NthSegment(base, 0xC4, 1), 4, 0x13);
  const std::vector<Case> cases = {
      {"junk bytes", Insert(base, dqt, {'j', 'u', 'n', 'k', 0x00})},
      {"fill bytes", Insert(base, dqt, {0xFF, 0xFF, 0xFF})},
      {"FF 00 pairs", Insert(base, sos, {0xFF, 0x00, 0xFF, 0x00})},
      {"stray restart markers", Insert(base, sos, {0xFF, 0xD3, 0xFF, 0xD0})},
      {"data after EOI", Insert(base, base.size(), {0xFF, 0xC3, 1, 2, 3})},
      {"COM and APP segments", Insert(Insert(base, sos, Segment(0xFE, {'h', 'i'})), sos, Segment(0xE5, {1}))},
      {"extended sequential with slot 2", sof1},
      // Before the frame header the process is not known: any slot is taken.
      {"DHT slot 3 before a baseline frame header", Insert(base, sof, acSlot3)},
      {"extended sequential defining slot 3 unused", Insert(Patch(base, 0xC0, 1, 0xC1), sos, acSlot3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Image> decoded = DecodeJpeg(c.file);
    ASSERT_TRUE(decoded.ok());
    const auto& want = std::get<YCbCr>(reference.value());
    const auto& got = std::get<YCbCr>(decoded.value());
    EXPECT_TRUE(got.y == want.y && got.cb == want.cb && got.cr == want.cr);
  }
}

}  // namespace
}  // namespace r1k::jpeg_test
