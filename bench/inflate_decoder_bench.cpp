// One thread, warm buffers: the IDAT stream of a PNG file inflated by
// libdeflate and by our own block decoder (the one behind the streamed and
// parallel inflates), in alternating rounds; prints the median of each.
// Usage: inflate_decoder_bench FILE [rounds=15]
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "idat_stream.h"
#include "platform/deflate/inflate_piece.h"

using bench::IdatStream;
using bench::Median;
using bench::Seconds;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: inflate_decoder_bench FILE [rounds]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  const std::vector<unsigned char> idat = IdatStream(argv[1]);
  if (idat.size() < 6) {
    std::fprintf(stderr, "no IDAT stream\n");
    return 1;
  }
  // The raw DEFLATE data, without the zlib header and Adler-32.
  const std::span<const uint8_t> deflate(idat.data() + 2, idat.size() - 6);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::vector<unsigned char> expected(std::min<size_t>(idat.size() * 1100 + 4096, size_t{1} << 30));
  size_t size = 0;
  if (libdeflate_deflate_decompress(d, deflate.data(), deflate.size(), expected.data(),
                                    expected.size(), &size) != LIBDEFLATE_SUCCESS) {
    std::fprintf(stderr, "not an inflatable IDAT stream\n");
    return 1;
  }
  expected.resize(size);
  std::vector<unsigned char> out(size + 64, 1);
  std::vector<double> theirs, ours;
  for (int r = 0; r < rounds; ++r) {
    auto t = std::chrono::steady_clock::now();
    libdeflate_deflate_decompress(d, deflate.data(), deflate.size(), out.data(), size, nullptr);
    theirs.push_back(Seconds(t));
    std::memset(out.data(), 0, size);
    t = std::chrono::steady_clock::now();
    r1k::InflatePiece piece;
    piece.StartDirect(deflate, 0, out.data(), size);
    r1k::BlockEnd end;
    do end = piece.DecodeBlock();
    while (end == r1k::BlockEnd::kMore);
    ours.push_back(Seconds(t));
    if (end != r1k::BlockEnd::kFinal || piece.NarrowCount() != size ||
        std::memcmp(out.data(), expected.data(), size) != 0) {
      std::fprintf(stderr, "different bytes\n");
      return 1;
    }
  }
  libdeflate_free_decompressor(d);
  std::printf("%s: %zu -> %zu bytes, libdeflate %.2f ms, ours %.2f ms (%.2f x)\n", argv[1],
              deflate.size(), size, 1e3 * Median(theirs), 1e3 * Median(ours),
              Median(ours) / Median(theirs));
  return 0;
}
