// Faults of the system around the program, against the built binary: what it
// prints, its exit status and what is on disk afterwards.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "make_files.h"
#include "platform/jpeg/jpeg_decoder.h"
#include "platform/png/png_decoder.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace r1k::test {
namespace {

namespace fs = std::filesystem;

constexpr int kNobody = 65534;
const std::string kPng = Fixture("pngsuite/basn2c08.png");
const std::string kJpeg = Fixture("jpeg/testorig.jpg");

bool IsRoot() { return ::geteuid() == 0; }

// The place a run works in: its arguments and options, and where it writes.
struct Scene {
  std::vector<std::string> args;
  RunOptions options;
  std::string outDir;
  std::string input;
};

enum class Printed { kNothing, kEmptyLine, kPath };

// What a decodable output file looks like: 1000 pixels wide.
bool IsValidOutput(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  Result<Image> image = DecodePng(bytes);
  if (!image) image = DecodeJpeg(bytes);
  return image.ok() && WidthOf(image.value()) == 1000;
}

// A small tmpfs mounted for the lifetime of the object (root only).
class SmallFilesystem {
 public:
  SmallFilesystem(const std::string& dir, const char* size) : dir_(dir) {
    fs::create_directory(dir_);
    const std::string options = std::string("size=") + size + ",mode=0777";
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFilesystem() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// Makes dir and input usable by the unprivileged user.
std::string ShareWithNobody(const TempDir& dir, const std::string& fixture, mode_t mode) {
  ::chmod(dir.path().c_str(), 0755);
  const std::string input = dir / fs::path(fixture).filename().string();
  fs::copy_file(fixture, input, fs::copy_options::overwrite_existing);
  ::chmod(input.c_str(), mode);
  return input;
}

struct FaultRow {
  const char* name;
  bool asNobody;  // the case needs root, to drop to the unprivileged user
  std::function<Scene(const TempDir&)> prepare;
  Printed printed;
  int status;
  // Expected log text after the time stamp; empty: nothing on standard error.
  std::function<std::string(const Scene&)> log;
  std::function<void(const Scene&, const RunOutput&)> onDisk;
};

std::string NoLog(const Scene&) { return ""; }

TEST(Faults, EachFaultGivesItsOutputStatusAndFiles) {
  const FaultRow rows[] = {
      {"output directory missing", false,
       [](const TempDir& dir) {
         return Scene{{kPng, dir / "missing"}, {}, dir / "missing", kPng};
       },
       Printed::kEmptyLine, 0, NoLog,
       [](const Scene& s, const RunOutput&) { EXPECT_FALSE(fs::exists(s.outDir)); }},

      {"output directory read-only", true,
       [](const TempDir& dir) {
         const std::string input = ShareWithNobody(dir, kPng, 0644);
         fs::create_directory(dir / "out");
         ::chown((dir / "out").c_str(), kNobody, kNobody);
         ::chmod((dir / "out").c_str(), 0555);
         RunOptions options;
         options.runAsUser = kNobody;
         return Scene{{input, dir / "out"}, options, dir / "out", input};
       },
       Printed::kEmptyLine, 0, NoLog,
       [](const Scene& s, const RunOutput&) { EXPECT_TRUE(ListDir(s.outDir).empty()); }},

      {"output directory is a regular file", false,
       [](const TempDir& dir) {
         WriteFileBytes(dir / "file", {'x'});
         return Scene{{kJpeg, dir / "file"}, {}, dir / "file", kJpeg};
       },
       Printed::kEmptyLine, 0, NoLog,
       [](const Scene& s, const RunOutput&) {
         EXPECT_EQ(ReadFileBytes(s.outDir), Bytes{'x'});
       }},

      {"output path is an existing directory", false,
       [](const TempDir& dir) {
         fs::create_directory(dir / "out");
         const int64_t now = std::time(nullptr);
         for (int64_t t = now - 1; t <= now + 3; ++t) {
           fs::create_directory(dir / ("out/" + std::to_string(t) + ".png"));
         }
         return Scene{{kPng, dir / "out"}, {}, dir / "out", kPng};
       },
       Printed::kEmptyLine, 0, NoLog,
       [](const Scene& s, const RunOutput&) {
         EXPECT_EQ(ListDir(s.outDir).size(), 5u);
         for (const std::string& name : ListDir(s.outDir)) {
           EXPECT_TRUE(fs::is_directory(s.outDir + "/" + name));
           EXPECT_TRUE(fs::is_empty(s.outDir + "/" + name));
         }
       }},

      // The output name can be guessed: what another user put there first
      // is neither followed nor waited for, and stays as it was.
      {"output name is a symbolic link", false,
       [](const TempDir& dir) {
         WriteFileBytes(dir / "target", {'k', 'e', 'p', 't'});
         fs::create_directory(dir / "out");
         const int64_t now = std::time(nullptr);
         for (int64_t t = now - 1; t <= now + 3; ++t) {
           fs::create_symlink(dir / "target", dir / ("out/" + std::to_string(t) + ".jpg"));
         }
         return Scene{{kJpeg, dir / "out"}, {}, dir / "out", kJpeg};
       },
       Printed::kEmptyLine, 0, NoLog,
       [](const Scene& s, const RunOutput&) {
         EXPECT_EQ(ListDir(s.outDir).size(), 5u);
         for (const std::string& name : ListDir(s.outDir)) {
           EXPECT_TRUE(fs::is_symlink(s.outDir + "/" + name));
         }
         EXPECT_EQ(ReadFileBytes(s.outDir + "/../target"), (Bytes{'k', 'e', 'p', 't'}));
       }},

      // The output (about 1 MB of noise) would fill the FIFO's 64 KiB buffer.
      {"output name is a FIFO", false,
       [](const TempDir& dir) {
         WriteFileBytes(dir / "noise.png", NoisePng(200, 100, 3));
         fs::create_directory(dir / "out");
         const int64_t now = std::time(nullptr);
         for (int64_t t = now - 1; t <= now + 3; ++t) {
           ::mkfifo((dir / ("out/" + std::to_string(t) + ".png")).c_str(), 0666);
         }
         RunOptions options;
         options.timeLimitSeconds = 30;  // a run blocked on the FIFO ends with status -1
         return Scene{{dir / "noise.png", dir / "out"}, options, dir / "out", dir / "noise.png"};
       },
       Printed::kEmptyLine, 0, NoLog,
       [](const Scene& s, const RunOutput&) {
         EXPECT_EQ(ListDir(s.outDir).size(), 5u);
         for (const std::string& name : ListDir(s.outDir)) {
           EXPECT_TRUE(fs::is_fifo(s.outDir + "/" + name));
         }
       }},

      {"input unreadable for the user", true,
       [](const TempDir& dir) {
         const std::string input = ShareWithNobody(dir, kPng, 0600);
         fs::create_directory(dir / "out");
         ::chmod((dir / "out").c_str(), 0777);
         RunOptions options;
         options.runAsUser = kNobody;
         options.env = {"TZ=UTC"};
         return Scene{{input, dir / "out"}, options, dir / "out", input};
       },
       Printed::kNothing, 1,
       [](const Scene& s) { return "open " + s.input + ": permission denied"; },
       [](const Scene& s, const RunOutput&) { EXPECT_TRUE(ListDir(s.outDir).empty()); }},

      {"standard output closed", false,
       [](const TempDir& dir) {
         fs::create_directory(dir / "out");
         RunOptions options;
         options.closeStdout = true;
         return Scene{{kJpeg, dir / "out"}, options, dir / "out", kJpeg};
       },
       Printed::kNothing, 0, NoLog,
       [](const Scene& s, const RunOutput&) {
         const std::vector<std::string> names = ListDir(s.outDir);
         ASSERT_EQ(names.size(), 1u);
         EXPECT_TRUE(IsValidOutput(s.outDir + "/" + names[0]));
       }},
  };

  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.asNobody && !IsRoot()) {
      std::printf("skipped (needs root): %s\n", row.name);
      continue;
    }
    TempDir dir;
    const Scene scene = row.prepare(dir);
    RunOutput run;
    if (scene.options.runAsUser >= 0) {
      // The build tree may lie where the unprivileged user cannot reach it
      // (a private temporary directory), so that user runs a copy.
      const std::string binary = dir / "resize1000";
      fs::copy_file(R1K_BINARY, binary, fs::copy_options::overwrite_existing);
      ::chmod(binary.c_str(), 0755);
      std::vector<std::string> argv = ProgramCommand(binary);
      argv.insert(argv.end(), scene.args.begin(), scene.args.end());
      run = r1k::test::Run(argv, scene.options);
    } else {
      run = RunResize(scene.args, scene.options);
    }
    EXPECT_EQ(run.status, row.status);
    switch (row.printed) {
      case Printed::kNothing: EXPECT_EQ(run.out, ""); break;
      case Printed::kEmptyLine: EXPECT_EQ(run.out, "\n"); break;
      case Printed::kPath: EXPECT_NE(run.out, "\n"); break;
    }
    const std::string log = row.log(scene);
    if (log.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      const std::regex line("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} (.*)\n$");
      std::smatch m;
      ASSERT_TRUE(std::regex_match(run.err, m, line)) << run.err;
      EXPECT_EQ(m[1].str(), log);
    }
    row.onDisk(scene, run);
  }
}

// A full disk while writing: the line is empty and the partly written file
// stays. The disk is a 16 KiB tmpfs, far too small for either output.
TEST(Faults, DiskFullLeavesThePartialFileAndAnEmptyLine) {
  if (!IsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir dir;
  WriteFileBytes(dir / "noise.png", NoisePng(64, 48, 1));
  for (const std::string& input : {dir / "noise.png", kJpeg}) {
    SCOPED_TRACE(input);
    const std::string full = dir / "full";
    SmallFilesystem disk(full, "16k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const RunOutput run = RunResize({input, full});
    EXPECT_EQ(run.out, "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> names = ListDir(full);
    ASSERT_EQ(names.size(), 1u);
    const uint64_t size = fs::file_size(full + "/" + names[0]);
    EXPECT_GT(size, 0u);
    EXPECT_LE(size, 16u * 1024);
  }
}

// The input is replaced again and again while the program runs: by rename
// (atomic) and by rewriting it in place. Every run ends normally with a
// valid image or an empty line; an in-place rewrite may leave the file
// empty at the moment of detection, which gives the "EOF" log line.
TEST(Faults, InputReplacedWhileTheProgramRuns) {
  TempDir dir;
  const Bytes large = NoisePng(900, 700, 2);
  const Bytes cut(large.begin(), large.begin() + static_cast<long>(large.size() / 2));
  const std::vector<Bytes> versions = {large, ReadFileBytes(kJpeg), cut, ReadFileBytes(kPng)};
  const std::string input = dir / "input";
  WriteFileBytes(input, large);
  fs::create_directory(dir / "out");

  std::atomic<bool> stop{false};
  std::thread replacer([&] {
    for (size_t i = 0; !stop; ++i) {
      const Bytes& bytes = versions[i % versions.size()];
      if (i % 3 == 2) {
        const int fd = ::open(input.c_str(), O_WRONLY | O_TRUNC);
        if (fd >= 0) {
          const size_t half = bytes.size() / 2;
          if (::write(fd, bytes.data(), half) < 0 ||
              ::write(fd, bytes.data() + half, bytes.size() - half) < 0) {
          }
          ::close(fd);
        }
      } else {
        const std::string next = dir / "next";
        WriteFileBytes(next, bytes);
        fs::rename(next, input);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  for (int runIndex = 0; runIndex < 12; ++runIndex) {
    SCOPED_TRACE(runIndex);
    const RunOutput run = RunResize({input, dir / "out"});
    if (run.status == 1) {
      EXPECT_EQ(run.out, "");
      EXPECT_TRUE(run.err.size() > 4 && run.err.substr(run.err.size() - 4) == "EOF\n") << run.err;
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    if (run.out == "\n") continue;
    const std::string written = run.out.substr(0, run.out.size() - 1);
    EXPECT_TRUE(IsValidOutput(written)) << written;
  }
  stop = true;
  replacer.join();
}

// Two runs in the same second write the same name: both print it, and the
// second output replaces the first.
TEST(Faults, TwoRunsInOneSecondShareTheName) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    TempDir dir;
    const RunOutput first = RunResize({kPng, dir.path()});
    const RunOutput second = RunResize({Fixture("pngsuite/basn0g08.png"), dir.path()});
    ASSERT_NE(first.out, "\n");
    if (first.out != second.out) continue;
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(second.status, 0);
    ASSERT_EQ(ListDir(dir.path()).size(), 1u);
    Result<Image> image = DecodePng(ReadFileBytes(first.out.substr(0, first.out.size() - 1)));
    ASSERT_TRUE(image.ok());
    EXPECT_TRUE(std::holds_alternative<Gray8>(image.value()));  // the grey second input
    return;
  }
  GTEST_SKIP() << "no two runs fell within one second";
}

}  // namespace
}  // namespace r1k::test
