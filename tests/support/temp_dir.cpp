/*
 * Gives tests a uniquely named directory that lives as long as its TempDir, plus helpers to read,
 * write and list files there or to find fixtures.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>

namespace r1k::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "r1k-test-XXXXXX").string();
  // mkdtemp fills in the X's in place; on failure path_ stays empty, which the destructor checks.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  // A directory that can't be opened gives an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so sorting makes comparisons stable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string Fixture(const std::string& relative) { return std::string(R1K_FIXTURES) + "/" + relative; }

}  // namespace r1k::test
