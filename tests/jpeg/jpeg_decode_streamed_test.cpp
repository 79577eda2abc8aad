// Samples handed to a sink as they are made: every row of every plane
// exactly once, the same samples as the planes of a whole decode, for
// sequential and progressive frames, on one thread or many, and for a sink
// that is set up only well after the decode starts; and the frames
// that are not streamed (RGB, CMYK, a sink refused, a colour segment after
// the first scan) come back decoded whole.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "jpeg_decode_edit.h"
#include "jpeg_decode_oracle.h"
#include "platform/jpeg/jpeg_decoder.h"

namespace r1k::jpeg_test {
namespace {

// Gathers the rows into planes of the shape's sizes and counts each row.
class RecordingSink : public StreamedRows {
 public:
  void Open(const Image& shape) {
    shape_ = shape;
    if (const auto* ycc = std::get_if<YCbCr>(&shape)) {
      const uint32_t cw = ChromaWidth(ycc->width, ycc->ratio);
      const uint32_t ch = ChromaHeight(ycc->height, ycc->ratio);
      Add(ycc->width, ycc->height);
      Add(cw, ch);
      Add(cw, ch);
    } else {
      Add(WidthOf(shape), HeightOf(shape));
    }
  }

  void TakeRows(int plane, uint32_t first, uint32_t count, const uint8_t* rows,
                size_t stride) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ASSERT_LT(static_cast<size_t>(plane), planes_.size());
    Plane& p = planes_[plane];
    ASSERT_LE(first + count, p.height);
    for (uint32_t r = 0; r < count; ++r) {
      std::copy(rows + r * stride, rows + r * stride + p.width,
                p.pix.begin() + size_t{first + r} * p.width);
      ++p.given[first + r];
    }
  }

  // The gathered planes as the image a whole decode yields.
  Image Gathered() const {
    if (const auto* ycc = std::get_if<YCbCr>(&shape_)) {
      return YCbCr{ycc->width, ycc->height, ycc->ratio, planes_[0].pix, planes_[1].pix,
                   planes_[2].pix};
    }
    return Gray8{WidthOf(shape_), HeightOf(shape_), planes_[0].pix};
  }

  bool EveryRowOnce() const {
    for (const Plane& p : planes_)
      for (int n : p.given)
        if (n != 1) return false;
    return true;
  }

  const Image& shape() const { return shape_; }

 private:
  struct Plane {
    uint32_t width, height;
    std::vector<uint8_t> pix;
    std::vector<int> given;
  };
  void Add(uint32_t w, uint32_t h) {
    planes_.push_back({w, h, std::vector<uint8_t>(size_t{w} * h), std::vector<int>(h)});
  }

  std::mutex mutex_;
  Image shape_;
  std::vector<Plane> planes_;
};

bool SameImage(const Image& a, const Image& b) {
  if (a.index() != b.index() || WidthOf(a) != WidthOf(b) || HeightOf(a) != HeightOf(b)) {
    return false;
  }
  if (const auto* ya = std::get_if<YCbCr>(&a)) {
    const auto& yb = std::get<YCbCr>(b);
    return ya->ratio == yb.ratio && ya->y == yb.y && ya->cb == yb.cb && ya->cr == yb.cr;
  }
  if (const auto* ga = std::get_if<Gray8>(&a)) return ga->pix == std::get<Gray8>(b).pix;
  return false;
}

struct Case {
  const char* name;
  MakeOptions options;
};

std::vector<Case> StreamedCases() {
  std::vector<Case> cases;
  cases.push_back({"420", WithSampling({{2, 2}, {1, 1}, {1, 1}}, 33, 31)});
  cases.push_back({"422", WithSampling({{2, 1}, {1, 1}, {1, 1}}, 45, 17)});
  cases.push_back({"444", WithSampling({{1, 1}, {1, 1}, {1, 1}}, 20, 9)});
  cases.push_back({"440", WithSampling({{1, 2}, {1, 1}, {1, 1}}, 21, 30)});
  cases.push_back({"411", WithSampling({{4, 1}, {1, 1}, {1, 1}}, 77, 19)});
  cases.push_back({"410", WithSampling({{4, 2}, {1, 1}, {1, 1}}, 45, 21)});
  cases.push_back({"420 1x1", WithSampling({{2, 2}, {1, 1}, {1, 1}}, 1, 1)});
  // Many batches of MCU rows on the transform threads, the last one short.
  cases.push_back({"420 several batches", WithSampling({{2, 2}, {1, 1}, {1, 1}}, 2000, 1100)});
  cases.push_back({"411 large", WithSampling({{4, 1}, {1, 1}, {1, 1}}, 700, 300)});
  {
    MakeOptions o = WithSampling({{2, 1}, {1, 1}, {1, 1}}, 200, 40);
    o.restartInterval = 5;
    cases.push_back({"restart 5", o});
    o = WithSampling({{2, 2}, {1, 1}, {1, 1}}, 50, 37);
    o.scans = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    cases.push_back({"sequential scan per component", o});
    o = WithSampling({{2, 2}, {1, 1}, {1, 1}}, 900, 333);
    o.progressive = true;
    cases.push_back({"progressive 420", o});
    o.width = 33, o.height = 31;
    cases.push_back({"progressive 420 small", o});
  }
  {
    MakeOptions o;
    o.input = JCS_GRAYSCALE;
    o.stored = JCS_GRAYSCALE;
    o.width = 640, o.height = 480;
    cases.push_back({"grey", o});
    o.progressive = true;
    o.restartInterval = 3;
    cases.push_back({"grey progressive restart", o});
  }
  return cases;
}

struct Streamed {
  Result<Image> image = Error{"not run"};
  bool streamed = false;
  bool opened = false;
};

Streamed DecodeInto(const Bytes& file, RecordingSink& sink, unsigned workers, bool accept = true) {
  Streamed out;
  auto open = [&](const Image& shape) -> StreamedRows* {
    out.opened = true;
    if (!accept) return nullptr;
    sink.Open(shape);
    return &sink;
  };
  out.image = DecodeJpegStreamed(file, open, out.streamed, workers);
  return out;
}

TEST(JpegDecodeStreamed, EveryRowOnceWithTheSamplesOfAWholeDecode) {
  for (const Case& c : StreamedCases()) {
    const Bytes file = MakeJpeg(c.options);
    ASSERT_FALSE(file.empty()) << c.name;
    const Result<Image> whole = DecodeJpeg(file);
    ASSERT_TRUE(whole.ok()) << c.name;
    for (unsigned workers : {0u, 1u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers));
      RecordingSink sink;
      const Streamed s = DecodeInto(file, sink, workers);
      ASSERT_TRUE(s.image.ok());
      EXPECT_TRUE(s.streamed);
      EXPECT_TRUE(sink.EveryRowOnce());
      EXPECT_TRUE(SameImage(sink.Gathered(), whole.value()));
      // The result is the shape alone.
      EXPECT_EQ(s.image.value().index(), whole.value().index());
      EXPECT_EQ(WidthOf(s.image.value()), WidthOf(whole.value()));
      EXPECT_EQ(HeightOf(s.image.value()), HeightOf(whole.value()));
    }
  }
}

// A sink whose setup takes a while, as the resampler's tables do: not
// Ready, and TakeRows waits, until `delay` after it is opened.
class LateSink : public RecordingSink {
 public:
  explicit LateSink(std::chrono::milliseconds delay) : delay_(delay) {}
  ~LateSink() override {
    if (setup_.joinable()) setup_.join();
  }

  void Open(const Image& shape) {
    RecordingSink::Open(shape);
    setup_ = std::thread([this] {
      std::this_thread::sleep_for(delay_);
      std::lock_guard<std::mutex> lock(mutex_);
      ready_ = true;
      readyCv_.notify_all();
    });
  }
  bool Ready() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return ready_;
  }
  void TakeRows(int plane, uint32_t first, uint32_t count, const uint8_t* rows,
                size_t stride) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      readyCv_.wait(lock, [this] { return ready_; });
    }
    RecordingSink::TakeRows(plane, first, count, rows, stride);
  }

 private:
  const std::chrono::milliseconds delay_;
  mutable std::mutex mutex_;
  std::condition_variable readyCv_;
  bool ready_ = false;
  std::thread setup_;
};

// The decoding thread goes on with new buffers meanwhile rather than wait
// in a transform; the rows are the same, each given once.
TEST(JpegDecodeStreamed, SinkSetUpLateGetsEveryRowOnce) {
  for (const Case& c : StreamedCases()) {
    const std::string name = c.name;
    if (name != "420 several batches" && name != "411 large" && name != "grey") continue;
    const Bytes file = MakeJpeg(c.options);
    const Result<Image> whole = DecodeJpeg(file);
    ASSERT_TRUE(whole.ok()) << name;
    for (unsigned workers : {0u, 1u, 4u}) {
      SCOPED_TRACE(name + ", workers " + std::to_string(workers));
      LateSink sink(std::chrono::milliseconds(30));
      Streamed out;
      auto open = [&](const Image& shape) -> StreamedRows* {
        sink.Open(shape);
        return &sink;
      };
      out.image = DecodeJpegStreamed(file, open, out.streamed, workers);
      ASSERT_TRUE(out.image.ok());
      EXPECT_TRUE(out.streamed);
      EXPECT_TRUE(sink.EveryRowOnce());
      EXPECT_TRUE(SameImage(sink.Gathered(), whole.value()));
    }
  }
}

TEST(JpegDecodeStreamed, OtherFramesAndRefusedSinksAreDecodedWhole) {
  MakeOptions rgb;
  rgb.stored = JCS_RGB;
  rgb.jfif = false;
  MakeOptions cmyk;
  cmyk.input = JCS_CMYK;
  cmyk.stored = JCS_CMYK;
  cmyk.jfif = false;
  MakeOptions ycc = WithSampling({{2, 2}, {1, 1}, {1, 1}}, 40, 24);
  struct Whole {
    const char* name;
    MakeOptions options;
    bool accept;
    bool asked;
  };
  for (const Whole& w : {Whole{"rgb", rgb, true, false}, Whole{"cmyk", cmyk, true, false},
                         Whole{"sink refused", ycc, false, true}}) {
    SCOPED_TRACE(w.name);
    const Bytes file = MakeJpeg(w.options);
    RecordingSink sink;
    const Streamed s = DecodeInto(file, sink, 0, w.accept);
    ASSERT_TRUE(s.image.ok());
    EXPECT_FALSE(s.streamed);
    EXPECT_EQ(s.opened, w.asked);
    const Result<Image> whole = DecodeJpeg(file);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(s.image.value().index(), whole.value().index());
    EXPECT_EQ(WidthOf(s.image.value()), WidthOf(whole.value()));
  }
}

// An Adobe segment saying RGB after the first scan (no JFIF segment) turns
// the samples into RGB ones. A sequential frame's sink has been given YCbCr
// rows by then: the file is decoded again, whole, as DecodeJpeg decodes it.
// A progressive frame's samples are made after EOI, when the segment is
// known: no sink is asked for them.
TEST(JpegDecodeStreamed, ColourSegmentAfterTheFirstScan) {
  MakeOptions sequential = WithSampling({{2, 2}, {1, 1}, {1, 1}}, 48, 32);
  sequential.jfif = false;
  sequential.scans = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
  MakeOptions progressive = WithSampling({{2, 2}, {1, 1}, {1, 1}}, 48, 32);
  progressive.progressive = true;
  progressive.jfif = false;
  for (const auto& [options, asked] : {std::pair{sequential, true}, std::pair{progressive, false}}) {
    SCOPED_TRACE(asked ? "sequential" : "progressive");
    const Bytes plain = MakeJpeg(options);
    const Bytes late = Insert(plain, FindMarker(plain, 0xDA, 1), Adobe(0));
    const Result<Image> whole = DecodeJpeg(late);
    ASSERT_TRUE(whole.ok());
    ASSERT_TRUE(std::holds_alternative<Rgba8Premul>(whole.value()));
    RecordingSink sink;
    const Streamed s = DecodeInto(late, sink, 0);
    EXPECT_EQ(s.opened, asked);
    if (asked) {
      EXPECT_TRUE(std::holds_alternative<YCbCr>(sink.shape()));
    }
    ASSERT_TRUE(s.image.ok());
    EXPECT_FALSE(s.streamed);
    EXPECT_EQ(std::get<Rgba8Premul>(s.image.value()).pix, std::get<Rgba8Premul>(whole.value()).pix);
  }
}

TEST(JpegDecodeStreamed, TruncatedFileFails) {
  const Bytes file = MakeJpeg(WithSampling({{2, 2}, {1, 1}, {1, 1}}, 300, 200));
  for (size_t keep : {file.size() / 2, file.size() - 2}) {
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep));
    RecordingSink sink;
    const Streamed s = DecodeInto(cut, sink, 0);
    EXPECT_FALSE(s.image.ok());
    EXPECT_FALSE(s.streamed);
  }
}

}  // namespace
}  // namespace r1k::jpeg_test
