/*
 * Checks that a PathText built from std::filesystem::path reads, joins, compares and prints like
 * that path, comparing in both directions with std::filesystem::path.
 */
#include "app/domain/path_text.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kovra {
namespace {

// The text form must compare, join and print as the path it stands for.
TEST(PathText, ReadsAsThePathItStandsFor) {
  const PathText folder = std::filesystem::path("/home/someone/Downloads");
  EXPECT_EQ(folder.string(), "/home/someone/Downloads");
  EXPECT_EQ(folder / "a.mp4", std::filesystem::path("/home/someone/Downloads/a.mp4"));
  EXPECT_EQ(std::filesystem::path(folder).filename(), "Downloads");

  struct Case {
    const char* left;
    const char* right;
    bool equal;
  };
  // Equality follows path comparison by elements, so "/a//b" equals "/a/b" while relative "a"
  // differs from "/a".
  for (const Case& c : {Case{"/a/b", "/a/b", true}, Case{"/a//b", "/a/b", true}, Case{"/a/b", "/a/c", false},
                        Case{"", "", true}, Case{"a", "/a", false}}) {
    EXPECT_EQ(PathText(c.left) == PathText(c.right), c.equal) << c.left << " vs " << c.right;
    EXPECT_EQ(PathText(c.left) == std::filesystem::path(c.right), c.equal) << c.left << " vs " << c.right;
    EXPECT_EQ(std::filesystem::path(c.left) != PathText(c.right), !c.equal) << c.left << " vs " << c.right;
  }

  std::ostringstream printed;
  printed << folder;
  // The quotes match how std::filesystem::path streams itself.
  EXPECT_EQ(printed.str(), "\"/home/someone/Downloads\"");
}

}  // namespace
}  // namespace kovra
