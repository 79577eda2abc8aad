/*
 * Cleans paths purely as text: the path is split at slashes, the segments go onto a stack that
 * ".." pops, and what remains is joined again. Joining two paths builds one text and cleans that.
 */
#include "path.h"

#include <vector>

namespace r1k {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    // After the last segment this is size + 1, which ends the loop.
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // A kept ".." cannot be cancelled by another: "a/../../b" gives "../b", while "/../b" gives
      // "/b".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(segment);
      }
      continue;
    }
    kept.push_back(segment);
  }
  std::vector<char> out;
  if (rooted) out.push_back('/');
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.insert(out.end(), kept[i].begin(), kept[i].end());
  }
  if (out.empty()) return ".";
  return std::string(out.begin(), out.end());
}

std::string JoinPath(std::string_view first, std::string_view second) {
  // Without this case the added slash would turn an empty first part and "b" into the rooted "/b".
  if (first.empty()) {
    return second.empty() ? std::string() : CleanPath(second);
  }
  std::string joined(first);
  joined += '/';
  joined += second;
  return CleanPath(joined);
}

}  // namespace r1k
