/*
 * Checks path joining and cleaning purely as text, without creating any of the directories named.
 */
#include "platform/system/path.h"

#include <gtest/gtest.h>

namespace r1k {
namespace {

TEST(JoinPath, OutputDirectoryForms) {
  struct Case {
    const char* dir;
    const char* joined;
  };
  // In "a//b/./c/../" the doubled slash collapses, "." drops out and ".." cancels c, leaving a/b.
  // A ".." at the root vanishes, while leading ones in a relative path stay.
  const Case cases[] = {
      {"out", "out/N.png"},      {"out/", "out/N.png"},       {"", "N.png"},
      {"/", "/N.png"},           {".", "N.png"},              {"..", "../N.png"},
      {"/..", "/N.png"},         {"a/../..", "../N.png"},     {"a//b/./c/../", "a/b/N.png"},
      {"../../x", "../../x/N.png"}, {"/a/b/../../..", "/N.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinPath(c.dir, "N.png"), c.joined) << "dir " << c.dir;
  }
}

// Unlike CleanPath, which turns an empty path into ".".
TEST(JoinPath, BothEmptyIsEmpty) { EXPECT_EQ(JoinPath("", ""), ""); }

TEST(CleanPath, Roots) {
  EXPECT_EQ(CleanPath(""), ".");
  EXPECT_EQ(CleanPath("/"), "/");
  EXPECT_EQ(CleanPath("//"), "/");
  EXPECT_EQ(CleanPath("a/.."), ".");
  EXPECT_EQ(CleanPath("../a/../.."), "../..");
}

}  // namespace
}  // namespace r1k
