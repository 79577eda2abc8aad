// Runs the Python reference (reference_resample.py) on a PNG picture and
// reads back the picture the program must write for it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "e2e/png_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace r1k::test {

// Hands a picture to a separate Python process and parses its answer, using two files in a
// temporary directory. The input goes out as one JSON object. The result comes back as a text line
// of six numbers, followed by raw palette, transparency and sample bytes. A nonzero exit status
// yields no picture, only the script's error text.
inline std::string ReferenceScript() { return std::string(R1K_FIXTURES) + "/../e2e/reference_resample.py"; }

inline void WriteJsonList(std::ostream& out, const std::vector<uint16_t>& values) {
  out << '[';
  for (size_t i = 0; i < values.size(); ++i) out << (i ? "," : "") << values[i];
  out << ']';
}

// Leaves out p.interlaced, so the reference result cannot depend on it.
inline void WriteDescription(const PngPicture& p, const std::string& path) {
  std::ofstream out(path);
  out << "{\"colour_type\":" << p.colourType << ",\"depth\":" << p.depth << ",\"width\":" << p.width
      << ",\"height\":" << p.height << ",\"plte\":[";
  for (size_t i = 0; i < p.plte.size(); ++i) {
    // int{} makes the stream print numbers; uint8_t values would come out as raw characters.
    out << (i ? "," : "") << '[' << int{p.plte[i][0]} << ',' << int{p.plte[i][1]} << ','
        << int{p.plte[i][2]} << ']';
  }
  out << "],\"trns\":";
  if (p.trns) {
    WriteJsonList(out, *p.trns);
  } else {
    // null keeps a picture without tRNS distinct from one with an empty list.
    out << "null";
  }
  out << ",\"samples\":";
  WriteJsonList(out, p.samples);
  out << "}\n";
}

// The picture the program must write for `input`, as the reference computes
// it. Nothing when the reference failed (its standard error is in *error).
inline std::optional<PngPicture> ReferenceOutput(const PngPicture& input, std::string* error) {
  TempDir scratch;
  const std::string description = scratch / "input.json";
  const std::string expected = scratch / "expected.bin";
  WriteDescription(input, description);
  const RunOutput run = Run({R1K_PYTHON, ReferenceScript(), description, expected});
  if (run.status != 0) {
    *error = run.err;
    return std::nullopt;
  }
  const Bytes bytes = ReadFileBytes(expected);
  const size_t lineEnd = std::find(bytes.begin(), bytes.end(), '\n') - bytes.begin();
  std::istringstream header(std::string(bytes.begin(), bytes.begin() + static_cast<long>(lineEnd)));
  PngPicture p;
  size_t plteCount = 0, trnsCount = 0;
  header >> p.colourType >> p.depth >> p.width >> p.height >> plteCount >> trnsCount;
  // For the header "3 8 1000 500 2 1", lineEnd is 16: the palette fills bytes 17 to 22,
  // transparency byte 23, and samples start at 24.
  size_t pos = lineEnd + 1;
  for (size_t i = 0; i < plteCount; ++i, pos += 3) p.plte.push_back({bytes[pos], bytes[pos + 1], bytes[pos + 2]});
  // One byte per entry here, unlike the samples; a count of 0 leaves trns unset.
  if (trnsCount > 0) p.trns = std::vector<uint16_t>(bytes.begin() + static_cast<long>(pos),
                                                    bytes.begin() + static_cast<long>(pos + trnsCount));
  pos += trnsCount;
  // Samples take two bytes at any depth, low byte first: 0x34 0x12 gives 0x1234.
  for (; pos + 1 < bytes.size(); pos += 2) p.samples.push_back(static_cast<uint16_t>(bytes[pos] | bytes[pos + 1] << 8));
  return p;
}

}  // namespace r1k::test
