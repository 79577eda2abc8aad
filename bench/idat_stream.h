// What the inflate benchmarks share: a PNG file's IDAT stream (its chunks'
// data joined; no CRC or chunk order checked), and medians of timings.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bench {

inline uint32_t ReadBe32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

inline std::vector<unsigned char> IdatStream(const char* path) {
  std::vector<unsigned char> file;
  if (std::FILE* f = std::fopen(path, "rb")) {
    unsigned char buf[1 << 16];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) file.insert(file.end(), buf, buf + n);
    std::fclose(f);
  }
  std::vector<unsigned char> idat;
  for (size_t pos = 8; pos + 12 <= file.size();) {
    const uint32_t length = ReadBe32(&file[pos]);
    if (length > file.size() - pos - 12) break;
    if (std::memcmp(&file[pos + 4], "IDAT", 4) == 0) {
      idat.insert(idat.end(), &file[pos + 8], &file[pos + 8] + length);
    }
    pos += 12 + size_t{length};
  }
  return idat;
}

}  // namespace bench
