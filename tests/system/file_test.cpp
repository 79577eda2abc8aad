// Reading a file to its end: small and empty files, files large enough to
// be read in parallel pieces, and a read that starts after the first bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/system/file.h"
#include "support/temp_dir.h"

namespace r1k {
namespace {

std::vector<uint8_t> Noise(size_t n) {
  std::vector<uint8_t> v(n);
  std::mt19937 random(static_cast<uint32_t>(n));
  for (uint8_t& b : v) b = static_cast<uint8_t>(random());
  return v;
}

TEST(FileReadToEnd, GivesEveryByteOfFilesOfAnySize) {
  test::TempDir dir;
  for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{8} << 20,
                      (size_t{37} << 20) + 12345}) {
    const std::vector<uint8_t> bytes = Noise(size);
    test::WriteFileBytes(dir / "f", bytes);
    int error = 0;
    File file = File::OpenForReading(dir / "f", &error);
    ASSERT_TRUE(file.valid());
    std::vector<uint8_t> read;
    ASSERT_TRUE(file.ReadToEnd(read)) << size;
    EXPECT_TRUE(read == bytes) << size;
  }
}

TEST(FileReadToEnd, StartsWhereTheFileWasLeft) {
  test::TempDir dir;
  const std::vector<uint8_t> bytes = Noise(size_t{20} << 20);
  test::WriteFileBytes(dir / "f", bytes);
  int error = 0;
  File file = File::OpenForReading(dir / "f", &error);
  ASSERT_TRUE(file.valid());
  uint8_t first[1000];
  ASSERT_EQ(file.ReadOnce(first, sizeof first, &error), 1000);
  std::vector<uint8_t> rest;
  ASSERT_TRUE(file.ReadToEnd(rest));
  EXPECT_TRUE(rest == std::vector<uint8_t>(bytes.begin() + 1000, bytes.end()));
}

}  // namespace
}  // namespace r1k
