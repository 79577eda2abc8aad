// The program as a script sees it: arguments, the one output line, the log
// line, the exit status and what is left on disk.
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace r1k::test {
namespace {

namespace fs = std::filesystem;

// An RGB image. The test for two runs in one second relies on its output differing in size from
// that of the grey fixture.
const std::string kPng = Fixture("pngsuite/basn2c08.png");
const std::string kJpeg = Fixture("jpeg/testorig.jpg");

// Writes the given content, so it is also how a test makes an empty file or a one-byte
// placeholder.
void Touch(const std::string& path, const std::vector<uint8_t>& bytes) { WriteFileBytes(path, bytes); }

// Matches "DIR/SECONDS.EXT\n" and checks the seconds lie within the run.
void ExpectNamedNow(const RunOutput& run, const std::string& dirPrefix, const std::string& ext,
                    int64_t before, int64_t after) {
  // The extension must begin with its dot, since the backslash in front escapes only that one
  // character: ".png" becomes "\.png". The single group captures the seconds.
  std::smatch m;
  const std::regex pattern("^" + dirPrefix + "(-?[0-9]+)\\" + ext + "\n$");
  // A mismatch returns from this helper only, and the calling test goes on with its own checks.
  ASSERT_TRUE(std::regex_match(run.out, m, pattern)) << "stdout: [" << run.out << "]";
  const int64_t seconds = std::stoll(m[1]);
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
}

TEST(Driver, FewerThanTwoArgumentsPrintsALoneLineFeed) {
  // Neither list reaches two arguments. The second names an input that does not exist, which would
  // log an error and exit with status 1 if the program tried to open it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"/nonexistent/input.png"}}) {
    const RunOutput run = RunResize(args);
    EXPECT_EQ(run.out, "\n");
    EXPECT_EQ(run.err, "");  // the missing input was never opened
    EXPECT_EQ(run.status, 0);
  }
}

TEST(Driver, WritesPngAndJpegNamedByUnixSeconds) {
  struct Case {
    std::string input;
    std::string ext;
  };
  for (const Case& c : {Case{kPng, ".png"}, Case{kJpeg, ".jpg"}}) {
    // A fresh directory for each input keeps the count of one file below about this run alone.
    TempDir dir;
    // The clock is read on both sides of the run, so a tick in between is accepted: from 100
    // before to 101 after, both 100.png and 101.png pass.
    const int64_t before = std::time(nullptr);
    const RunOutput run = RunResize({c.input, dir.path()});
    const int64_t after = std::time(nullptr);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    ExpectNamedNow(run, dir.path() + "/", c.ext, before, after);
    ASSERT_EQ(ListDir(dir.path()).size(), 1u);
  }
}

TEST(Driver, ExtraArgumentsAreIgnored) {
  TempDir dir;
  const RunOutput run = RunResize({kPng, dir.path(), "--extra", "more"});
  EXPECT_EQ(run.status, 0);
  // A lone line feed is how the program reports failure with status 0, so the status by itself
  // would not show that an image was written.
  EXPECT_NE(run.out, "\n");
  EXPECT_EQ(ListDir(dir.path()).size(), 1u);
}

TEST(Driver, FormatComesFromContentNotName) {
  TempDir dir;
  const std::string misnamed = dir / "photo.jpg";
  fs::copy_file(kPng, misnamed);
  // The output gets its own directory, apart from the misnamed copy of the input.
  fs::create_directory(dir / "out");
  const int64_t before = std::time(nullptr);
  const RunOutput run = RunResize({misnamed, dir / "out"});
  ExpectNamedNow(run, dir / "out/", ".png", before, std::time(nullptr));
}

TEST(Driver, OutputDirectoryIsJoinedLexically) {
  struct Case {
    const char* outPath;  // relative to the working directory
    const char* prefix;   // expected start of the printed path
  };
  // The path is cleaned as text before the file name is added. In "a//b/./c/../" the double slash
  // and the dot vanish and ".." cancels c, leaving "a/b/". Both "" and "." leave the bare file
  // name.
  const Case cases[] = {
      {"out", "out/"}, {"out/", "out/"}, {"", ""}, {".", ""},
      {"a//b/./c/../", "a/b/"}, {"a/../out", "out/"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "a/b/c");
    RunOptions options;
    options.workingDir = dir.path();
    const int64_t before = std::time(nullptr);
    const RunOutput run = RunResize({kPng, c.outPath}, options);
    SCOPED_TRACE(std::string("OutPath [") + c.outPath + "]");
    ExpectNamedNow(run, c.prefix, ".png", before, std::time(nullptr));
    // The printed path is relative to the program's working directory, so it is joined to dir
    // after its line feed is cut off.
    EXPECT_TRUE(fs::exists(dir / run.out.substr(0, run.out.size() - 1)));
  }
}

TEST(Driver, UnsupportedOrCorruptInputPrintsAnEmptyLineAndWritesNothing) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const std::vector<uint8_t> pngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> spacedPng = {' '};
  spacedPng.insert(spacedPng.end(), pngSignature.begin(), pngSignature.end());
  // The rows fail at different stages. Text, the spaced PNG and FF D8 00 have no image type at
  // all; the GIF is recognised but is not a format the program resizes; the last two have a valid
  // start with no image behind it. The result must look the same for all of them.
  const Case cases[] = {
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}},
      {"gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}},
      {"png signature after a space", spacedPng},
      {"FF D8 00", {0xFF, 0xD8, 0x00, 0x10}},
      {"png signature only", pngSignature},
      {"jpeg start only", {0xFF, 0xD8, 0xFF, 0xE0}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string input = dir / "input";
    Touch(input, c.bytes);
    fs::create_directory(dir / "out");
    const RunOutput run = RunResize({input, dir / "out"});
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run.out, "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(ListDir(dir / "out").empty());
  }
}

TEST(Driver, MissingOutputDirectoryPrintsAnEmptyLine) {
  TempDir dir;
  const RunOutput run = RunResize({kPng, dir / "missing"});
  EXPECT_EQ(run.out, "\n");
  EXPECT_EQ(run.status, 0);
  // The program must not create the directory it was asked to write to.
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// The detector's log line: local "YYYY/MM/DD HH:MM:SS", a space, the error.
TEST(Driver, UnreadableInputLogsAndExitsWithStatusOne) {
  TempDir dir;
  Touch(dir / "empty", {});
  fs::create_directory(dir / "folder");
  struct Case {
    std::string input;
    std::string error;
  };
  // The errors come from different steps: the missing file fails on open, while the empty file and
  // the folder open and then fail on the first read.
  const Case cases[] = {
      {dir / "missing.png", "open " + (dir / "missing.png") + ": no such file or directory"},
      {dir / "empty", "EOF"},
      {dir / "folder", "read " + (dir / "folder") + ": is a directory"},
  };
  RunOptions options;
  options.env = {"TZ=UTC"};
  for (const Case& c : cases) {
    const RunOutput run = RunResize({c.input, dir.path()}, options);
    SCOPED_TRACE(c.input);
    // Here standard output stays empty, without even a line feed. Together with status 1, this
    // separates an unreadable input from an unsupported one.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 1);
    // The group captures everything after the stamp. Since '.' does not match a line feed, the
    // error has to be a single line.
    const std::regex line("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} (.*)\n$");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(run.err, m, line)) << run.err;
    EXPECT_EQ(m[1].str(), c.error);
  }
}

// The stamp is local time: a zone fourteen hours east of UTC shows the clock
// fourteen hours ahead.
TEST(Driver, LogLineUsesLocalTime) {
  TempDir dir;
  RunOptions options;
  // In a POSIX TZ value the offset is what must be added to local time to reach UTC, so a zone
  // east of UTC has a minus sign.
  options.env = {"TZ=XYZ-14"};
  // Shifting the time by 50400 seconds and formatting it as UTC gives the zone's clock without
  // changing the time zone of the test process.
  const time_t before = std::time(nullptr) + 14 * 3600;
  const RunOutput run = RunResize({dir / "missing", dir.path()}, options);
  const time_t after = std::time(nullptr) + 14 * 3600;
  auto stamp = [](time_t t) {
    struct tm utc {};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &utc);
    return std::string(text);
  };
  // The stamp is 19 characters long: 10 for the date, a space and 8 for the time.
  const std::string printed = run.err.substr(0, 19);
  EXPECT_TRUE(printed == stamp(before) || printed == stamp(after)) << run.err;
}

TEST(Driver, TwoRunsInOneSecondShareTheNameAndTheSecondReplacesTheFirst) {
  // Retry until both runs fall within one second.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // A new directory for each attempt, or files left by an earlier one would upset the count of
    // one.
    TempDir dir;
    const RunOutput first = RunResize({kPng, dir.path()});
    ASSERT_NE(first.out, "\n");
    // The size has to be read before the second run, which may overwrite this very file.
    const uint64_t firstSize = fs::file_size(first.out.substr(0, first.out.size() - 1));
    const RunOutput second = RunResize({Fixture("pngsuite/basn0g08.png"), dir.path()});
    // Different names mean that the clock ticked between the runs, so this attempt proves nothing.
    if (first.out != second.out) continue;
    EXPECT_EQ(ListDir(dir.path()).size(), 1u);
    // The grey image replaced the colour one.
    EXPECT_NE(fs::file_size(second.out.substr(0, second.out.size() - 1)), firstSize);
    return;
  }
  GTEST_SKIP() << "no two runs fell within one second";
}

TEST(Driver, ExistingOutputFileKeepsItsPermissionBits) {
  TempDir dir;
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The program names its output by the current second, so the test guesses that name and puts a
    // file there first. The guess holds only if the second does not change before the program
    // takes its own time.
    const int64_t now = std::time(nullptr);
    const std::string target = dir / (std::to_string(now) + ".png");
    Touch(target, {'x'});
    ::chmod(target.c_str(), 0600);
    const RunOutput run = RunResize({kPng, dir.path()});
    if (run.out != target + "\n") {
      // All attempts share one directory, so the placeholder of a missed guess is removed before
      // the next try.
      fs::remove(target);
      continue;
    }
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The placeholder was one byte long, so a larger file shows that the image was really written
    // to it.
    EXPECT_GT(st.st_size, 1);
    return;
  }
  GTEST_SKIP() << "the clock moved on every attempt";
}

}  // namespace
}  // namespace r1k::test
