// Runs the built program on one input file in a fresh directory and
// collects what it printed and what it left in the output directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace r1k::test {

struct ResizeOutcome {
  RunOutput run;
  std::string printedPath;            // the printed line without its line feed
  std::vector<std::string> outFiles;  // names in the output directory
  std::vector<uint8_t> written;       // the only output file, when there is one
};

// A name made of Unix seconds in decimal and the extension, e.g. 1766312345.png.
inline bool IsSecondsName(const std::string& name, const std::string& extension) {
  if (name.size() <= extension.size() || name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
    return false;
  }
  for (size_t i = 0; i < name.size() - extension.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// Writes `input` to dir/in/<name>, runs the program with dir/out as the
// output directory and reads back the single file it left there.
inline ResizeOutcome ResizeBytes(const TempDir& dir, const std::vector<uint8_t>& input,
                                 const std::string& name = "input") {
  std::filesystem::create_directories(dir / "in");
  std::filesystem::create_directories(dir / "out");
  const std::string inputPath = dir / ("in/" + name);
  WriteFileBytes(inputPath, input);
  ResizeOutcome outcome;
  outcome.run = RunResize({inputPath, dir / "out"});
  outcome.printedPath = outcome.run.out;
  if (!outcome.printedPath.empty() && outcome.printedPath.back() == '\n') outcome.printedPath.pop_back();
  outcome.outFiles = ListDir(dir / "out");
  if (outcome.outFiles.size() == 1) outcome.written = ReadFileBytes(dir / ("out/" + outcome.outFiles[0]));
  return outcome;
}

}  // namespace r1k::test
