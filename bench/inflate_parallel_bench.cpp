// The IDAT stream of a PNG file inflated by one libdeflate call and by the
// parallel inflate, in alternating rounds; prints the median of each.
// Usage: inflate_parallel_bench FILE [rounds=9] [pieces=0 (automatic)]
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "idat_stream.h"
#include "platform/deflate/inflate_parallel.h"
#include "platform/system/large_buffer.h"

using bench::IdatStream;
using bench::Median;
using bench::Seconds;

// An untimed inflate first fixes the output size and the reference bytes that the timed rounds
// rely on. Exit status 1 means a failed first inflate or differing bytes; a declined parallel run
// is only counted.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: inflate_parallel_bench FILE [rounds] [pieces]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  const unsigned pieces = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 0;
  const std::vector<unsigned char> idat = IdatStream(argv[1]);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  // DEFLATE expands at most about 1032 times, so a factor of 1100 leaves room for any valid stream
  // until the 1 GiB cap: 1,000,000 bytes would ask for 1,100,004,096 and get 1,073,741,824.
  std::vector<unsigned char> probe(std::min<size_t>(idat.size() * 1100 + 4096, size_t{1} << 30));
  size_t size = 0;
  if (libdeflate_zlib_decompress(d, idat.data(), idat.size(), probe.data(), probe.size(), &size) !=
      LIBDEFLATE_SUCCESS) {
    std::fprintf(stderr, "not an inflatable IDAT stream\n");
    return 1;
  }
  probe.resize(size);
  std::vector<double> sequential, parallel;
  int declined = 0;
  for (int r = 0; r < rounds; ++r) {
    {
      // Allocated before the clock starts, so the allocation call is not part of the measured
      // time.
      r1k::LargeBuffer out = r1k::AllocateLarge(size);
      const auto t = std::chrono::steady_clock::now();
      // With a null size pointer libdeflate succeeds only if the output fills exactly `size`
      // bytes.
      libdeflate_zlib_decompress(d, idat.data(), idat.size(), out.get(), size, nullptr);
      sequential.push_back(Seconds(t));
    }
    {
      r1k::LargeBuffer out = r1k::AllocateLarge(size);
      const auto t = std::chrono::steady_clock::now();
      const bool ok = r1k::InflateParallel(idat, out.get(), size, pieces);
      // Recorded before `ok` is looked at, so declined rounds enter the parallel median too; read
      // it together with the declined count.
      parallel.push_back(Seconds(t));
      if (!ok) ++declined;
      if (ok && std::memcmp(out.get(), probe.data(), size) != 0) {
        std::fprintf(stderr, "different bytes\n");
        return 1;
      }
    }
  }
  libdeflate_free_decompressor(d);
  std::printf("%s: %zu -> %zu bytes, libdeflate %.1f ms, parallel %.1f ms (declined %d of %d)\n",
              argv[1], idat.size(), size, 1e3 * Median(sequential), 1e3 * Median(parallel),
              declined, rounds);
  return 0;
}
