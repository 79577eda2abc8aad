// The detector as the driver uses it: the acceptance test on media types,
// and whole files, including the ways out that end the process.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/detect/detect.h"
#include "support/temp_dir.h"

namespace r1k {
namespace {

using test::Fixture;
using test::TempDir;
using test::WriteFileBytes;

TEST(IsKnownImageType, SubtypeInsideAKnownExtension) {
  struct Case {
    const char* mediaType;
    bool known;
  };
  const Case cases[] = {
      {"image/png", true},
      {"image/jpeg", true},
      {"image/gif", true},
      {"image/webp", true},
      {"image/bmp", true},
      {"image/jp", true},    // a part of "jpeg" is enough
      {"video/avi", true},   // only the bytes after the first six count: "avif"
      {"image/x-icon", false},
      {"text/plain", false},
      {"application/octet-stream", false},
      {"video/webm", false},
      {"image/PNG", false},  // byte for byte
      {"image/png;", false},
      {"image/", false},     // an empty subtype would match everything
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsKnownImageType(c.mediaType), c.known) << c.mediaType;
  }
}

TEST(DetectImageType, ImageFilesGiveTheirMediaType) {
  TempDir dir;
  WriteFileBytes(dir / "anim.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0});
  // Exactly the signature: the detector does not care that no image follows.
  WriteFileBytes(dir / "signature.png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  // Longer than 512 bytes: only the first read's bytes are looked at.
  std::vector<uint8_t> longJpeg(4096, 0x00);
  longJpeg[0] = 0xFF, longJpeg[1] = 0xD8, longJpeg[2] = 0xFF;
  WriteFileBytes(dir / "long.jpg", longJpeg);

  struct Case {
    std::string path;
    const char* type;
  };
  const Case cases[] = {
      {Fixture("pngsuite/basn0g01.png"), "image/png"},
      {Fixture("jpeg/testorig.jpg"), "image/jpeg"},
      {dir / "anim.gif", "image/gif"},
      {dir / "signature.png", "image/png"},
      {dir / "long.jpg", "image/jpeg"},
  };
  for (const Case& c : cases) {
    const Result<std::string> result = DetectImageType(c.path);
    ASSERT_TRUE(result.ok()) << c.path << ": " << result.error();
    EXPECT_EQ(result.value(), c.type) << c.path;
  }
}

TEST(DetectImageType, OtherFilesAreInvalidImageTypes) {
  TempDir dir;
  const std::string text(600, 'a');
  WriteFileBytes(dir / "notes.txt", std::vector<uint8_t>(text.begin(), text.end()));
  WriteFileBytes(dir / "spaced.png", {' ', 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  WriteFileBytes(dir / "short.jpg", {0xFF, 0xD8, 0x00, 0x01});
  WriteFileBytes(dir / "clip.webm", {0x1A, 0x45, 0xDF, 0xA3, 0x42, 0x82, 0x84, 'w', 'e', 'b', 'm'});
  for (const char* name : {"notes.txt", "spaced.png", "short.jpg", "clip.webm"}) {
    const Result<std::string> result = DetectImageType(dir / name);
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_STREQ(result.error(), "Invalid image type") << name;
  }
}

// Escapes the POSIX extended regular expression metacharacters of text.
std::string Literal(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

// The whole of standard error: the local time stamp, the text, a line feed.
std::string LogLine(const std::string& text) {
  return "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} " + Literal(text) + "\n$";
}

class DetectImageTypeExit : public ::testing::Test {
 protected:
  void SetUp() override {
    // The forked child must see the parent's paths, so no re-execution.
    GTEST_FLAG_SET(death_test_style, "fast");
    setenv("TZ", "UTC", 1);
    tzset();
  }
  TempDir dir_;
};

TEST_F(DetectImageTypeExit, MissingFile) {
  const std::string path = dir_ / "missing.png";
  EXPECT_EXIT(DetectImageType(path), ::testing::ExitedWithCode(1),
              LogLine("open " + path + ": no such file or directory"));
}

TEST_F(DetectImageTypeExit, PathIsKeptAsGiven) {
  const std::string path = dir_.path() + "//./missing.png";
  EXPECT_EXIT(DetectImageType(path), ::testing::ExitedWithCode(1),
              LogLine("open " + path + ": no such file or directory"));
}

TEST_F(DetectImageTypeExit, EmptyFileIsEof) {
  const std::string path = dir_ / "empty.png";
  WriteFileBytes(path, {});
  EXPECT_EXIT(DetectImageType(path), ::testing::ExitedWithCode(1), LogLine("EOF"));
}

TEST_F(DetectImageTypeExit, DirectoryFailsTheRead) {
  EXPECT_EXIT(DetectImageType(dir_.path()), ::testing::ExitedWithCode(1),
              LogLine("read " + dir_.path() + ": is a directory"));
}

// Runs the detector as an unprivileged user when the test runs as root,
// since root may open any file whatever its mode.
void DetectAsUnprivileged(const std::string& path) {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) std::_Exit(2);
  DetectImageType(path);
}

TEST_F(DetectImageTypeExit, UnreadableFile) {
  const std::string path = dir_ / "locked.png";
  WriteFileBytes(path, {0x89, 'P', 'N', 'G'});
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);  // only the file is locked
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  EXPECT_EXIT(DetectAsUnprivileged(path), ::testing::ExitedWithCode(1),
              LogLine("open " + path + ": permission denied"));
}

}  // namespace
}  // namespace r1k
