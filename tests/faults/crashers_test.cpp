// Every input that once crashed, leaked, hung or exhausted memory, kept in
// tests/fixtures/crashers: both decoders, the whole in-memory path and the
// built program must now end normally on each of them, in bounded memory.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../fuzz/image_checks.h"
#include "child_process.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace r1k::test {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMemoryBound = uint64_t{1} << 30;

std::vector<std::string> Crashers() {
  std::vector<std::string> paths;
  for (const auto& entry : fs::directory_iterator(Fixture("crashers"))) {
    if (entry.is_regular_file() && entry.path().extension() != ".md") {
      paths.push_back(entry.path().string());
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(Crashers, DecodersAndWholePathEndNormally) {
  for (const std::string& path : Crashers()) {
    SCOPED_TRACE(path);
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    const ChildReport report = RunInChild(
        [&] {
          // As kept, and with the PNG CRCs made right as the fuzzers do.
          for (const std::vector<uint8_t>& input : {bytes, fuzz::WithFixedPngCrcs(bytes)}) {
            fuzz::DecodePngBothWays(input);
            Result<Image> jpeg = DecodeJpeg(input);
            if (jpeg) fuzz::CheckDecoded(jpeg.value());
            fuzz::RunWholePath(input, 1);
            fuzz::RunWholePath(input, 3);
          }
          return 0;
        },
        60);
    EXPECT_TRUE(report.exited && report.status == 0)
        << "status " << report.status << ", signal " << report.signal;
    EXPECT_LT(report.maxRssBytes, ChildBaselineRssBytes() + kMemoryBound);
  }
}

// The program prints a path or an empty line and ends with status 0.
TEST(Crashers, ProgramPrintsAPathOrAnEmptyLine) {
  for (const std::string& path : Crashers()) {
    SCOPED_TRACE(path);
    TempDir dir;
    const RunOutput run = RunResize({path, dir.path()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> written = ListDir(dir.path());
    if (run.out == "\n") continue;
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(run.out, dir.path() + "/" + written[0] + "\n");
  }
}

}  // namespace
}  // namespace r1k::test
