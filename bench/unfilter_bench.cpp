// Micro benchmark of PNG unfiltering: the whole image data of a 4608 × 2592
// photo (mostly Paeth rows, as PNG encoders choose for photographs) done row
// by row on one thread and as a wavefront on 2 to 8 threads. The thread
// counts take turns within each round, so that the load of the rest of the
// machine falls on all of them alike; the table gives medians. Checks that
// every count gives the bytes of the plain loop.
//
//   unfilter_bench [rounds] [convert] [width=W] [threads=1,2,...]
//
// With "convert", row_done converts each row to the decoder's layout (RGBA,
// 8 or 16 bits), as the decoder will. width= changes the image width (the height
// stays 2592); threads= the counts compared (0: the function's own choice).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/png/png_decode_convert.h"
#include "platform/png/png_unfilter_wavefront.h"
#include "platform/system/parallel.h"

namespace {

struct Case {
  const char* name;
  uint32_t distance;  // bytes per pixel
  r1k::PngColorType color;
  uint8_t depth;
};

constexpr uint32_t kHeight = 2592;
const Case kCases[] = {{"RGB 8-bit", 3, r1k::PngColorType::kTruecolor, 8},
                       {"RGBA 8-bit", 4, r1k::PngColorType::kTruecolorAlpha, 8},
                       {"RGB 16-bit", 6, r1k::PngColorType::kTruecolor, 16}};

// Random filtered bytes, nine rows in ten Paeth and the rest spread over
// the other filter types.
std::vector<uint8_t> MakeScanlines(size_t row_bytes, uint32_t rows, std::mt19937& rng) {
  std::vector<uint8_t> data((row_bytes + 1) * rows);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  for (uint32_t y = 0; y < rows; ++y) {
    const uint32_t pick = rng() % 10;
    data[y * (row_bytes + 1)] = static_cast<uint8_t>(pick < 9 ? 4 : 1 + rng() % 3);
  }
  return data;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  bool convert = false;
  uint32_t width = 4608;
  std::vector<unsigned> threads = {1, 2, 3, 4, 6, 8, 0};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "convert") {
      convert = true;
    } else if (arg.rfind("width=", 0) == 0) {
      width = static_cast<uint32_t>(std::stoul(arg.substr(6)));
    } else if (arg.rfind("threads=", 0) == 0) {
      threads.clear();
      for (size_t at = 8; at < arg.size();) {
        size_t used = 0;
        threads.push_back(static_cast<unsigned>(std::stoul(arg.substr(at), &used)));
        at += used + 1;
      }
    } else {
      rounds = std::max(1, std::atoi(arg.c_str()));
    }
  }
  std::printf("%u × %u; %u logical processors; %d rounds; row_done %s\n\n", width, kHeight,
              r1k::LogicalProcessorCount(), rounds,
              convert ? "converts each row" : "does nothing");
  std::printf("%-12s", "image");
  for (const unsigned t : threads) {
    const std::string label = t == 0 ? "default" : std::to_string(t) + " thr";
    std::printf("%12s", label.c_str());
  }
  std::printf("\n");
  std::mt19937 rng(1);
  bool all_equal = true;
  for (const Case& c : kCases) {
    const size_t row_bytes = size_t{width} * c.distance;
    const std::vector<uint8_t> filtered = MakeScanlines(row_bytes, kHeight, rng);
    std::vector<uint8_t> work(filtered.size()), reference;
    const r1k::PngHeader header{width, kHeight, c.depth, c.color, false};
    const r1k::RowConverter converter(header, r1k::PngColorKey{});
    const size_t out_row = size_t{width} * 4;  // samples of an RGBA row
    std::vector<uint8_t> out8(c.depth == 8 ? out_row * kHeight : 0);
    std::vector<uint16_t> out16(c.depth == 16 ? out_row * kHeight : 0);
    std::vector<std::vector<double>> ms(threads.size());
    for (int r = 0; r < rounds; ++r) {
      for (size_t t = 0; t < threads.size(); ++t) {
        std::memcpy(work.data(), filtered.data(), work.size());
        const auto start = std::chrono::steady_clock::now();
        const bool ok = r1k::UnfilterScanlinesWavefront(
            work.data(), row_bytes, kHeight, c.distance, threads[t],
            [&](uint32_t y, const uint8_t* row) {
              if (!convert) return;
              if (c.depth == 8) {
                converter(row, width, out8.data() + y * out_row);
              } else {
                converter(row, width, out16.data() + y * out_row);
              }
            });
        const auto end = std::chrono::steady_clock::now();
        if (!ok) return 1;
        ms[t].push_back(std::chrono::duration<double, std::milli>(end - start).count());
        if (reference.empty()) reference = work;
        all_equal = all_equal && work == reference;
      }
    }
    std::printf("%-12s", c.name);
    for (const auto& m : ms) std::printf("%9.2f ms", Median(m));
    std::printf("\n");
  }
  std::printf("\n%s\n", all_equal ? "all thread counts gave the same bytes"
                                  : "MISMATCH between thread counts");
  return all_equal ? 0 : 1;
}
