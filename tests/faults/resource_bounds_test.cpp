// Memory and time follow what a file holds, not what its header claims: huge
// claimed sizes fail at once without the large allocation, extreme aspect
// ratios finish cleanly, and streams that never end are rejected.
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "make_files.h"
#include "platform/jpeg/jpeg_decoder.h"
#include "platform/png/png_decoder.h"
#include "platform/png/png_pipeline.h"
#include "platform/system/byte_sink.h"
#include "platform/system/file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
#define R1K_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define R1K_UNDER_ASAN 1
#endif
#endif
#ifndef R1K_UNDER_ASAN
#define R1K_UNDER_ASAN 0
#endif

namespace {
// The largest single request to operator new in this process (only tracked
// without AddressSanitizer, which brings its own operator new).
std::atomic<uint64_t> largestAllocation{0};
}  // namespace

#if !R1K_UNDER_ASAN
// operator delete frees what this operator new took from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  uint64_t seen = largestAllocation.load(std::memory_order_relaxed);
  while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

namespace r1k::test {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = uint64_t{1} << 20;
// What a rejected header may cost: far below any claimed image here.
constexpr uint64_t kRejectMemory = 64 * kMiB;

using Decoder = Result<Image> (*)(std::span<const uint8_t>);

// Decodes in a child and expects a failure that allocated no large block
// and left the peak memory near that of an idle child.
void ExpectCheapRejection(Decoder decode, const Bytes& file) {
  const ChildReport report = RunInChild(
      [&] {
        largestAllocation = 0;
        const bool decoded = decode(file).ok();
        if (decoded) return 1;
        if (largestAllocation > kRejectMemory) {
          std::fprintf(stderr, "largest allocation: %llu bytes\n",
                       static_cast<unsigned long long>(largestAllocation.load()));
          return 2;
        }
        return 0;
      },
      20);
  ASSERT_TRUE(report.exited) << "killed by signal " << report.signal;
  EXPECT_NE(report.status, 1) << "the decoder accepted the file";
  EXPECT_NE(report.status, 2) << "the decoder made an allocation the data cannot fill";
  EXPECT_LT(report.maxRssBytes, ChildBaselineRssBytes() + kRejectMemory)
      << "peak memory " << report.maxRssBytes / kMiB << " MiB";
  EXPECT_LT(report.seconds, 5.0);
}

// The start of the image data: a complete zlib stream of a few zero bytes,
// and the first bytes of a longer one.
Bytes FewIdatBytes() { return Zlib(Bytes(64, 0)); }
Bytes CutIdatBytes() {
  Bytes z = Zlib(Bytes(1 << 20, 0));
  z.resize(12);
  return z;
}

TEST(ResourceBounds, PngHeaderClaimingAHugeImageFailsWithoutTheAllocation) {
  struct Case {
    const char* name;
    uint32_t width, height;
    uint8_t depth, colourType, interlace;
  };
  const Case cases[] = {
      {"grey 1-bit 100000 x 100000", 100000, 100000, 1, 0, 0},
      {"grey 8-bit 100000 x 100000", 100000, 100000, 8, 0, 0},
      {"grey 8-bit 100000 x 100000 interlaced", 100000, 100000, 8, 0, 1},
      {"truecolour 8-bit 100000 x 100000", 100000, 100000, 8, 2, 0},
      {"truecolour alpha 16-bit 100000 x 100000", 100000, 100000, 16, 6, 0},
      {"indexed 8-bit 100000 x 100000", 100000, 100000, 8, 3, 0},
      {"grey 8-bit 1 x 2^31-1", 1, 0x7FFFFFFF, 8, 0, 0},
      {"grey 1-bit 2^31-1 x 1", 0x7FFFFFFF, 1, 1, 0, 0},
      {"grey 8-bit 60000 x 60000", 60000, 60000, 8, 0, 0},
  };
  for (const Case& c : cases) {
    for (const Bytes& idat : {FewIdatBytes(), CutIdatBytes()}) {
      SCOPED_TRACE(c.name);
      Bytes ihdr;
      AppendBe32(ihdr, c.width);
      AppendBe32(ihdr, c.height);
      Append(ihdr, {c.depth, c.colourType, 0, 0, c.interlace});
      Bytes file = PngSignature();
      Append(file, PngChunk("IHDR", ihdr));
      if (c.colourType == 3) Append(file, PngChunk("PLTE", {0, 0, 0, 255, 255, 255}));
      Append(file, PngChunk("IDAT", idat));
      Append(file, PngChunk("IEND", {}));
      ExpectCheapRejection(DecodePng, file);
    }
  }
}

TEST(ResourceBounds, JpegFrameClaimingAHugeImageFailsWithoutTheAllocation) {
  struct Case {
    const char* name;
    uint8_t sof;
    int components;
    bool endMarker;
  };
  const Case cases[] = {
      {"baseline YCbCr 4:2:0, no EOI", 0xC0, 3, false},
      {"baseline YCbCr 4:2:0, EOI", 0xC0, 3, true},
      {"baseline grey, no EOI", 0xC0, 1, false},
      {"baseline grey, EOI", 0xC0, 1, true},
      {"progressive YCbCr 4:2:0, no EOI", 0xC2, 3, false},
      {"progressive YCbCr 4:2:0, EOI", 0xC2, 3, true},
      {"progressive grey, EOI", 0xC2, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = JpegHeader(c.sof, 65535, 65535, c.components);
    Append(file, Bytes(16, 0x00));  // sixteen bytes of valid all-zero blocks
    if (c.endMarker) Append(file, {0xFF, 0xD9});
    ExpectCheapRejection(DecodeJpeg, file);
  }
}

// The built files are right: the same headers with all their data decode.
TEST(ResourceBounds, SmallVersionsOfTheBuiltFilesDecode) {
  Bytes jpeg = JpegHeader(0xC0, 16, 16, 1);
  Append(jpeg, {0x00, 0xFF, 0xD9});  // four blocks of two bits each
  Result<Image> grey = DecodeJpeg(jpeg);
  ASSERT_TRUE(grey.ok()) << grey.error();
  ASSERT_TRUE(std::holds_alternative<Gray8>(grey.value()));
  EXPECT_EQ(std::get<Gray8>(grey.value()).pix, std::vector<uint8_t>(256, 128));

  Result<Image> png = DecodePng(GreyPng(64, 64));
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_EQ(WidthOf(png.value()), 64u);
}

TEST(ResourceBounds, ZlibStreamThatNeverEndsIsRejected) {
  const uint32_t size = 64;
  const Bytes raw = GreyScanlines(size, size, [](uint32_t x, uint32_t y) {
    return static_cast<uint8_t>(x * y);
  });
  const Bytes whole = Zlib(raw);
  Bytes half(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
  Bytes noAdler(whole.begin(), whole.end() - 4);
  struct Case {
    const char* name;
    Bytes file;
  };
  Bytes cutFile = PngSignature();
  Append(cutFile, PngIhdr(size, size, 8, 0));
  Append(cutFile, PngChunk("IDAT", whole));
  cutFile.resize(cutFile.size() - 10);  // the file ends inside the IDAT chunk
  const Case cases[] = {
      {"stream cut in the middle, then IEND", PngFile(size, size, 8, 0, {PngChunk("IDAT", half)})},
      {"every scanline but no final block", PngFile(size, size, 8, 0, {PngChunk("IDAT", ZlibWithoutEnd(raw))})},
      {"no Adler-32 trailer", PngFile(size, size, 8, 0, {PngChunk("IDAT", noAdler)})},
      {"file ends inside the image data", cutFile},
  };
  ASSERT_TRUE(DecodePng(PngFile(size, size, 8, 0, {PngChunk("IDAT", whole)})).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DecodePng(c.file).ok());
  }
}

TEST(ResourceBounds, EntropyCodedSegmentThatNeverEndsIsRejected) {
  const Bytes jpeg = ReadFileBytes(Fixture("jpeg/testorig.jpg"));
  ASSERT_GT(jpeg.size(), 1000u);
  ASSERT_TRUE(DecodeJpeg(jpeg).ok());
  Bytes synthetic = JpegHeader(0xC0, 16, 16, 1);
  synthetic.push_back(0x00);
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"no EOI", Bytes(jpeg.begin(), jpeg.end() - 2)},
      {"cut in the middle of the scan", Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() * 2 / 3))},
      {"all blocks present, no EOI", synthetic},
      {"scan header only", JpegHeader(0xC0, 16, 16, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DecodeJpeg(c.file).ok());
  }
}

// An 8-bit RGB image of 3000 x 2500 pixels, a ramp with one sample in eight
// a step higher, in IDAT chunks of 64 KiB: zlib level 9 (4 MiB), or stored
// (level 0, 22 MiB).
Bytes RampPng(int level) {
  constexpr uint32_t kWidth = 3000, kHeight = 2500;
  std::mt19937 random(11);
  Bytes raw;
  raw.reserve((size_t{kWidth} * 3 + 1) * kHeight);
  for (uint32_t y = 0; y < kHeight; ++y) {
    raw.push_back(0);
    for (uint32_t i = 0; i < kWidth * 3; ++i) {
      raw.push_back(static_cast<uint8_t>((i / 3 + y) / 16 + (random() % 8 == 0)));
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes stream(size);
  compress2(stream.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
  stream.resize(size);
  std::vector<Bytes> chunks;
  for (size_t at = 0; at < stream.size(); at += 65536) {
    chunks.push_back(PngChunk("IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                             stream.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(stream.size(), at + 65536)))));
  }
  return PngFile(kWidth, kHeight, 8, 2, chunks);
}

// The peak memory of resizing a PNG the pipeline reads itself does not follow
// the file's size: of the same picture in two files whose compressed data
// differ five times in length, the longer peaks at most 10 % above the
// shorter (on one processor, where the rounds of the inflate are small
// beside the image). The shorter may peak a MiB or two above the longer:
// the inflate publishes whole DEFLATE blocks, and a block of a stream that
// compresses well holds more output.
TEST(ResourceBounds, PngPeakMemoryDoesNotFollowTheFileSize) {
  TempDir dir;
  const std::string small = dir / "small.png", large = dir / "large.png";
  uint64_t smallBytes = 0, largeBytes = 0;
  {
    const Bytes a = RampPng(9), b = RampPng(0);
    smallBytes = a.size();
    largeBytes = b.size();
    WriteFileBytes(small, a);
    WriteFileBytes(large, b);
  }
  ASSERT_GT(largeBytes, 4 * smallBytes);
  const auto peak = [](const std::string& path) {
    const ChildReport report = RunInChild([&] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(sched_getcpu(), &one);
      if (sched_setaffinity(0, sizeof one, &one) != 0) return 3;
      // Counted in 4 KiB pages rather than in whole 2 MiB huge pages, the
      // peak shows what the decode holds, not how its regions round up.
      prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
      int error = 0;
      File input = File::OpenForReading(path, &error);
      uint64_t size = 0;
      if (!input.valid() || !input.RegularSize(size)) return 2;
      // The output is not kept: only the decode's memory is of interest.
      struct : ByteSink {
        bool Write(const uint8_t*, size_t) override { return true; }
      } sink;
      return ResizePng({}, input, 1000, 0, [&]() -> ByteSink* { return &sink; }) ? 0 : 1;
    });
    EXPECT_TRUE(report.exited && report.status == 0) << path;
    return report.maxRssBytes;
  };
  // The least of five runs each, taken in turns so that both meet the same
  // load: a single peak moves by a MiB or two with how far the scheduler
  // lets the inflate run ahead of the rows it feeds.
  uint64_t a = UINT64_MAX, b = UINT64_MAX;
  for (int run = 0; run < 5; ++run) {
    a = std::min(a, peak(small));
    b = std::min(b, peak(large));
  }
  EXPECT_LT(b, a * 11 / 10)
      << "peak " << a / kMiB << " MiB (file " << smallBytes / kMiB << " MiB) against "
      << b / kMiB << " MiB (file " << largeBytes / kMiB << " MiB)";
}

// The whole program on extreme shapes and claims, with its address space
// limited (not under AddressSanitizer, whose shadow memory needs more):
// it ends normally with the specified output and no more memory.
TEST(ResourceBounds, ProgramFinishesCleanlyOnExtremeShapesAndClaims) {
  enum class Outcome { kWritten, kNothingWritten, kEmptyFile };
  struct Case {
    const char* name;
    Bytes file;
    const char* extension;
    Outcome outcome;
    uint32_t outWidth, outHeight;  // of the written file
  };
  Bytes hugeJpeg = JpegHeader(0xC0, 65535, 65535, 3);
  Append(hugeJpeg, Bytes(16, 0x00));
  Bytes hugePng = PngSignature();
  Append(hugePng, PngIhdr(100000, 100000, 8, 0));
  Append(hugePng, PngChunk("IDAT", FewIdatBytes()));
  Append(hugePng, PngChunk("IEND", {}));
  const Case cases[] = {
      {"1 x 1 grey: enlarged to 1000 x 1000", GreyPng(1, 1), ".png", Outcome::kWritten, 1000, 1000},
      // 60 000 000 rows of 1000 pixels: more than the machine's memory.
      {"1 x 60000 grey: resampled size too large", GreyPng(1, 60000), ".png",
       Outcome::kNothingWritten, 0, 0},
      // 1000 x 0: the encoder refuses an image without pixels.
      {"60000 x 1 grey: resampled height 0", GreyPng(60000, 1), ".png", Outcome::kEmptyFile, 0, 0},
      {"PNG claiming 100000 x 100000", hugePng, ".png", Outcome::kNothingWritten, 0, 0},
      {"JPEG claiming 65535 x 65535", hugeJpeg, ".jpg", Outcome::kNothingWritten, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input = dir / "input";
    WriteFileBytes(input, c.file);
    fs::create_directory(dir / "out");
    RunOptions options;
    if (!R1K_UNDER_ASAN) options.rlimitAsBytes = 1024 * kMiB;
    const RunOutput run = RunResize({input, dir / "out"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> written = ListDir(dir / "out");
    switch (c.outcome) {
      case Outcome::kWritten: {
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(run.out, (dir / "out/") + written[0] + "\n");
        EXPECT_NE(written[0].find(c.extension), std::string::npos);
        const Bytes out = ReadFileBytes(dir / ("out/" + written[0]));
        ASSERT_GE(out.size(), 24u);
        const uint32_t w = (uint32_t{out[16]} << 24) | (out[17] << 16) | (out[18] << 8) | out[19];
        const uint32_t h = (uint32_t{out[20]} << 24) | (out[21] << 16) | (out[22] << 8) | out[23];
        EXPECT_EQ(w, c.outWidth);
        EXPECT_EQ(h, c.outHeight);
        break;
      }
      case Outcome::kNothingWritten:
        EXPECT_EQ(run.out, "\n");
        EXPECT_TRUE(written.empty());
        break;
      case Outcome::kEmptyFile:
        EXPECT_EQ(run.out, "\n");
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(fs::file_size(dir / ("out/" + written[0])), 0u);
        break;
    }
  }
}

}  // namespace
}  // namespace r1k::test
