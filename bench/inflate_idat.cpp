// Inflate-only lower bound for a PNG file: reads the file, concatenates the
// IDAT payloads and inflates them with libdeflate in one call into a buffer of
// the size the header implies. Nothing is unfiltered or written.
// Usage: inflate_idat FILE   (exit status 0 when the stream inflated fully)
#include <libdeflate.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

uint32_t ReadBe32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Filtered bytes of one (sub)image: a filter byte plus the packed samples per row.
uint64_t FilteredSize(uint64_t width, uint64_t height, uint64_t bitsPerPixel) {
  if (width == 0 || height == 0) return 0;
  return height * (1 + (width * bitsPerPixel + 7) / 8);
}

uint64_t InflatedSize(uint32_t width, uint32_t height, int depth, int colourType, int interlace) {
  int channels = colourType == 0 ? 1 : colourType == 2 ? 3 : colourType == 3 ? 1
               : colourType == 4 ? 2 : 4;
  uint64_t bpp = uint64_t(channels) * depth;
  if (!interlace) return FilteredSize(width, height, bpp);
  // Adam7: seven passes, each a reduced image of its own.
  static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
  static const int y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
  uint64_t total = 0;
  for (int p = 0; p < 7; ++p) {
    uint64_t w = width > uint32_t(x0[p]) ? (width - x0[p] + dx[p] - 1) / dx[p] : 0;
    uint64_t h = height > uint32_t(y0[p]) ? (height - y0[p] + dy[p] - 1) / dy[p] : 0;
    total += FilteredSize(w, h, bpp);
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: inflate_idat FILE\n");
    return 2;
  }
  std::vector<unsigned char> file;
  if (std::FILE* f = std::fopen(argv[1], "rb")) {
    if (std::fseek(f, 0, SEEK_END) == 0) {
      long size = std::ftell(f);
      if (size > 0) {
        file.resize(size_t(size));
        std::rewind(f);
        if (std::fread(file.data(), 1, file.size(), f) != file.size()) file.clear();
      }
    }
    std::fclose(f);
  }
  if (file.size() < 33 || std::memcmp(file.data(), "\x89PNG\r\n\x1a\n", 8) != 0) {
    std::fprintf(stderr, "not a PNG file\n");
    return 1;
  }
  std::vector<unsigned char> idat;
  uint64_t expected = 0;
  for (size_t pos = 8; pos + 12 <= file.size();) {
    uint32_t length = ReadBe32(&file[pos]);
    if (length > file.size() - pos - 12) break;
    const unsigned char* type = &file[pos + 4];
    const unsigned char* data = &file[pos + 8];
    if (std::memcmp(type, "IHDR", 4) == 0 && length >= 13) {
      expected = InflatedSize(ReadBe32(data), ReadBe32(data + 4), data[8], data[9], data[12]);
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      idat.insert(idat.end(), data, data + length);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    }
    pos += 12 + size_t{length};
  }
  // Left uninitialised, as a decoder's output buffer would be.
  std::unique_ptr<unsigned char[]> out(new unsigned char[expected ? expected : 1]);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  size_t actual = 0;
  libdeflate_result r = libdeflate_zlib_decompress(d, idat.data(), idat.size(), out.get(), expected, &actual);
  libdeflate_free_decompressor(d);
  if (r != LIBDEFLATE_SUCCESS || actual != expected) {
    std::fprintf(stderr, "inflate failed (result %d, %zu of %llu bytes)\n", int(r), actual,
                 static_cast<unsigned long long>(expected));
    return 1;
  }
  return 0;
}
