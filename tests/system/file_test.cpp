// Reading a file to its end: small and empty files, files large enough to
// be read in parallel pieces, and a read that starts after the first bytes.
// Creating a file for writing at a name where something may wait already.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/system/file.h"
#include "support/temp_dir.h"

namespace r1k {
namespace {

// Seeded with the length, so a given size yields the same bytes on every run and a failure can be
// repeated.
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
  // Moves the file position to 1000, so ReadToEnd must deliver the remaining 20971520 - 1000 =
  // 20970520 bytes, with any parallel pieces shifted by the same offset.
  ASSERT_EQ(file.ReadOnce(first, sizeof first, &error), 1000);
  std::vector<uint8_t> rest;
  ASSERT_TRUE(file.ReadToEnd(rest));
  EXPECT_TRUE(rest == std::vector<uint8_t>(bytes.begin() + 1000, bytes.end()));
}

namespace fs = std::filesystem;

// One situation at the name "out": place sets it up, opens says whether creation should succeed,
// and after inspects what is left in the directory, whichever way it went.
struct CreateCase {
  const char* name;
  std::function<bool(const test::TempDir&)> place;  // false: skipped here
  bool opens;
  std::function<void(const test::TempDir&)> after;
};

TEST(FileCreateForWriting, WritesOnlyIntoANewOrRegularFile) {
  const std::vector<uint8_t> kept = {'k', 'e', 'p', 't'};
  const std::vector<uint8_t> data = {'n', 'e', 'w'};
  // The refused cases check that the existing entry survives as well as that the call fails. The
  // FIFO has no reader, so an ordinary blocking open for writing would hang there instead of
  // returning an error.
  const CreateCase cases[] = {
      {"missing: created with 0666 less the umask", [](const test::TempDir&) { return true; },
       true,
       [&](const test::TempDir& dir) {
         struct stat st {};
         // A failed ASSERT returns from this lambda only, so the remaining cases still run.
         ASSERT_EQ(::lstat((dir / "out").c_str(), &st), 0);
         EXPECT_TRUE(S_ISREG(st.st_mode));
         // 0666 & ~027 = 0640: the group loses write and others lose everything.
         EXPECT_EQ(st.st_mode & 0777, 0640u);  // umask 027 set below
         EXPECT_EQ(test::ReadFileBytes(dir / "out"), data);
       }},
      {"regular file: truncated and replaced",
       [](const test::TempDir& dir) {
         // Far longer than the three new bytes, so a missing truncation would leave a tail of x's
         // and fail the comparison.
         test::WriteFileBytes(dir / "out", std::vector<uint8_t>(100000, 'x'));
         return true;
       },
       true, [&](const test::TempDir& dir) { EXPECT_EQ(test::ReadFileBytes(dir / "out"), data); }},
      {"symbolic link to a file",
       [&](const test::TempDir& dir) {
         // Known content behind the link shows whether anything was written through it.
         test::WriteFileBytes(dir / "target", kept);
         fs::create_symlink(dir / "target", dir / "out");
         return true;
       },
       false,
       [&](const test::TempDir& dir) {
         EXPECT_TRUE(fs::is_symlink(dir / "out"));
         EXPECT_EQ(test::ReadFileBytes(dir / "target"), kept);
       }},
      {"dangling symbolic link",
       [](const test::TempDir& dir) {
         // The target is never made; following the link would create it, which the check below
         // would notice.
         fs::create_symlink(dir / "target", dir / "out");
         return true;
       },
       false, [](const test::TempDir& dir) { EXPECT_FALSE(fs::exists(dir / "target")); }},
      {"FIFO", [](const test::TempDir& dir) { return ::mkfifo((dir / "out").c_str(), 0666) == 0; },
       false, [](const test::TempDir& dir) { EXPECT_TRUE(fs::is_fifo(dir / "out")); }},
      {"character device (root only)",
       [](const test::TempDir& dir) {
         // Making a device node needs privilege, so other users, and a root that is refused mknod,
         // skip this case.
         return ::geteuid() == 0 &&
                ::mknod((dir / "out").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // null
       },
       false, [](const test::TempDir& dir) { EXPECT_TRUE(fs::is_character_file(dir / "out")); }},
      {"directory", [](const test::TempDir& dir) { return fs::create_directory(dir / "out"); },
       false, [](const test::TempDir& dir) { EXPECT_TRUE(fs::is_empty(dir / "out")); }},
  };
  // The umask belongs to the whole process: it is fixed here so the expected mode doesn't depend
  // on the caller's environment, and put back after the loop.
  const mode_t umask = ::umask(027);
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case keeps one case's "out" from being found by the next.
    test::TempDir dir;
    if (!c.place(dir)) {
      std::printf("skipped: %s\n", c.name);
      continue;
    }
    int error = 0;
    File file = File::CreateForWriting(dir / "out", &error);
    EXPECT_EQ(file.valid(), c.opens);
    if (file.valid()) {
      EXPECT_TRUE(file.WriteAll(data.data(), data.size()));
      // Lets go of the open file before after reads it back.
      file = File();
    } else {
      // error started at 0, so a nonzero value must have been set by the refused call.
      EXPECT_NE(error, 0);
    }
    c.after(dir);
  }
  ::umask(umask);
}

}  // namespace
}  // namespace r1k
