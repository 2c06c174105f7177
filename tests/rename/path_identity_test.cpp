#include "app/rename/path_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kovra::rename {
namespace {

std::string working_folder() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer);
}

TEST(PathIdentityTest, KeysAreAbsoluteLexicalAndFullyCaseFolded) {
  EXPECT_EQ(path_key("/Users/A/./B/../File.TXT"), "/users/a/file.txt");
  EXPECT_EQ(path_key("/users/a/file.txt"), "/users/a/file.txt");
  EXPECT_EQ(path_key("/Folder/Straße.txt"), path_key("/folder/STRASSE.TXT"));
  EXPECT_EQ(path_key("/Ǆ/ΣΑΣ"), path_key("/ǆ/σας"));  // title case and final sigma fold alike
  // No Unicode normalisation: a composed and a decomposed accent differ.
  EXPECT_NE(path_key("/caf\xC3\xA9"), path_key("/cafe\xCC\x81"));
  // Relative paths are keyed under the working folder.
  EXPECT_EQ(path_key("Docs/a.TXT"), path_key(working_folder() + "/docs/a.txt"));
}

TEST(PathIdentityTest, NormalisationKeepsExactlyTwoLeadingSeparators) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/a//b/", "/a/b"}, {"//a/b", "//a/b"}, {"///a/b", "/a/b"}, {"/../a", "/a"},
      {"/a/b/../../..", "/"}, {"/", "/"}, {"/a/./b/.", "/a/b"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(path_key(path), key) << path;
}

TEST(PathIdentityTest, UndecodableBytesStayApart) {
  // Two names whose bytes are not UTF-8 never fold into one key.
  EXPECT_NE(path_key("/x/A\xff"), path_key("/x/A\xfe"));
  EXPECT_EQ(path_key("/x/A\xff"), "/x/a\xff");
  EXPECT_EQ(fold_case("Ä\xffÖ"), "ä\xffö");
}

TEST(PathIdentityTest, PureFormsSplitParentAndName) {
  EXPECT_EQ(pure_text("/a//./b/"), "/a/b");
  EXPECT_EQ(pure_text("a/../b"), "a/../b");  // ".." stays in the pure form
  EXPECT_EQ(parent_text("/a/b.txt"), "/a");
  EXPECT_EQ(parent_text("/b.txt"), "/");
  EXPECT_EQ(parent_text("//b.txt"), "//");
  EXPECT_EQ(parent_text("b.txt"), "");
  EXPECT_EQ(final_name("/a/b.txt"), "b.txt");
  EXPECT_EQ(join_text("/", "b"), "/b");
  EXPECT_EQ(join_text("/a", "b"), "/a/b");
}

}  // namespace
}  // namespace kovra::rename
