/*
 * Tests file_stamp, which identifies a regular file by device, inode, size and nanosecond
 * modification time and refuses paths it will not rename with a reason, and discover_files, which
 * turns chosen files and folders into a sorted list with warnings. refusal() reduces each
 * file_stamp call to a string: the RenameValueError text, "errno N" for a system error, or empty
 * when the path is accepted. FileDiscoveryTest reuses the identity fixture's temporary
 * RenameFolder and at() helper.
 */
#include "app/rename/file_discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "app/rename/file_identity.h"
#include "app/rename/rename_errors.h"
#include "tests/rename/rename_fixtures.h"

namespace kovra::rename {
namespace {

using testing::PermissionsEnforced;
using testing::RenameFolder;
using testing::write_file;
namespace fs = std::filesystem;

// The warning discover_files gives when it skips a symbolic link.
const std::string LINK = "已跳过部分文件：不支持符号链接、联接或重解析路径";

// Returns empty when file_stamp accepts the path, so an accepted path and a refused one are easy
// to tell apart in expectations.
std::string refusal(const fs::path& path) {
  try {
    file_stamp(path);
  } catch (const RenameValueError& error) {
    return error.what();
  } catch (const posix::FileError& error) {
    return "errno " + std::to_string(error.error_number());
  }
  return "";
}

class FileIdentityTest : public ::testing::Test {
 protected:
  RenameFolder folder;
  fs::path at(const std::string& name) const { return folder / name; }
};

// The stamp matches lstat's device and inode, the byte size 5, and the modification time in
// nanoseconds: 1700000000 seconds and 123456789 nanoseconds give 1700000000123456789; one more
// byte changes it.
TEST_F(FileIdentityTest, StampsAreTakenFromThePathItself) {
  write_file(at("a.txt"), "12345");
  testing::set_mtime(at("a.txt"), 1700000000, 123456789);
  struct stat status {};
  ASSERT_EQ(::lstat(at("a.txt").c_str(), &status), 0);
  const FileStamp stamp = file_stamp(at("a.txt"));
  EXPECT_EQ(stamp, (FileStamp{status.st_dev, status.st_ino, 5, 1700000000123456789}));
  write_file(at("a.txt"), "123456");
  EXPECT_NE(file_stamp(at("a.txt")), stamp);
  // The given form of the path does not matter, only the file.
  EXPECT_EQ(file_stamp(folder.path().string() + "//./a.txt").inode, stamp.inode);
}

// Each path is refused with its reason: non-regular files, a link anywhere on the path, a "..",
// names such as aux or a trailing dot, a file used as a parent, and .part temporary files; a
// missing file gives errno 2, ENOENT.
TEST_F(FileIdentityTest, UntrustedPathsAreRefusedWithTheirReason) {
  write_file(at("a.txt"), "x");
  fs::create_directory(at("dir"));
  write_file(at("dir/inner.txt"), "x");
  fs::create_symlink(at("a.txt"), at("link.txt"));
  fs::create_directory_symlink(at("dir"), at("dirlink"));
  fs::create_directory(at("aux"));
  write_file(at("aux/f.txt"), "x");
  fs::create_directory(at("dots."));
  write_file(at("dots./f.txt"), "x");
  write_file(at("clip.mp4.part"), "x");
  ::mkfifo(at("pipe").c_str(), 0600);

  EXPECT_EQ(refusal(at("dir")), "只能选择普通文件");
  EXPECT_EQ(refusal(at("pipe")), "只能选择普通文件");
  EXPECT_EQ(refusal(at("link.txt")), "不支持符号链接、联接或重解析路径");
  EXPECT_EQ(refusal(at("dirlink/inner.txt")), "不支持符号链接、联接或重解析路径");
  EXPECT_EQ(refusal(folder.path().string() + "/dir/../a.txt"), "不支持包含上级目录跳转的路径");
  EXPECT_EQ(refusal(at("aux/f.txt")), "文件路径包含无效名称");
  EXPECT_EQ(refusal(at("dots./f.txt")), "文件路径包含无效名称");
  EXPECT_EQ(refusal(at("a.txt/f.txt")), "文件的上级路径不是文件夹");
  EXPECT_EQ(refusal(at("clip.mp4.part")), "下载临时文件或恢复文件不能重命名");
  EXPECT_EQ(refusal(at("missing.txt")), "errno 2");
  // A missing folder high up is reported before an invalid name below it.
  EXPECT_EQ(refusal(at("gone/aux/f.txt")), "errno 2");
}

class FileDiscoveryTest : public FileIdentityTest {};

TEST_F(FileDiscoveryTest, WalksChosenFoldersAndSortsByKey) {
  fs::create_directories(at("x/b/deep"));
  fs::create_directories(at("x/b-c"));
  write_file(at("x/b/1.txt"), "1");
  write_file(at("x/b/deep/2.txt"), "2");
  write_file(at("x/b-c/1.txt"), "3");
  write_file(at("x/.hidden"), "4");
  write_file(at("x/x.tmp"), "5");
  fs::create_symlink(at("x/b/1.txt"), at("x/link.txt"));

  // Without recursion the subfolders of x are not entered; .hidden is kept, x.tmp and the link are
  // skipped with one warning each, and the file chosen directly is added.
  const DiscoveryResult flat = discover_files({at("x"), at("x/b/1.txt")});
  EXPECT_EQ(flat.paths, (std::vector<fs::path>{at("x/.hidden"), at("x/b/1.txt")}));
  // Ordered by code point: 下 (U+4E0B) before 不 (U+4E0D).
  EXPECT_EQ(flat.warnings, (std::vector<std::string>{"已跳过部分文件：下载临时文件或恢复文件不能重命名", LINK}));

  const DiscoveryResult deep = discover_files({at("x")}, {.recursive = true});
  // Sorted by key, not by the walk: the hyphen sorts before the separator.
  EXPECT_EQ(deep.paths,
            (std::vector<fs::path>{at("x/.hidden"), at("x/b-c/1.txt"), at("x/b/1.txt"), at("x/b/deep/2.txt")}));
}

TEST_F(FileDiscoveryTest, LimitsAndWarningsAreReportedOnce) {
  EXPECT_EQ(discover_files({}), DiscoveryResult{});
  // A limit outside 1 to 5000 is refused before any path is looked at, even a missing one.
  for (std::int64_t limit : {0, 5001, -1}) {
    EXPECT_EQ(discover_files({at("missing")}, {.limit = limit}),
              (DiscoveryResult{{}, {"文件数量上限须为 1 至 5000"}}));
  }
  fs::create_directory(at("many"));
  for (int i = 0; i < 4; ++i) write_file(at("many/" + std::to_string(i) + ".txt"), "x");
  // Exactly at the limit gives no warning; one over keeps the first three in sort order and warns
  // once.
  EXPECT_EQ(discover_files({at("many")}, {.limit = 4}).warnings, std::vector<std::string>{});
  const DiscoveryResult limited = discover_files({at("many")}, {.limit = 3});
  EXPECT_EQ(limited.paths, (std::vector<fs::path>{at("many/0.txt"), at("many/1.txt"), at("many/2.txt")}));
  EXPECT_EQ(limited.warnings, std::vector<std::string>{"最多添加 3 个文件，请分批处理"});

  std::vector<fs::path> missing;
  for (int i = 0; i < 10; ++i) missing.push_back(at("gone" + std::to_string(i)));
  // Ten missing paths produce a single warning, not ten.
  EXPECT_EQ(discover_files(missing).warnings, std::vector<std::string>{"部分文件不存在，请重新选择"});
}

TEST_F(FileDiscoveryTest, NamesThatDifferOnlyInCaseAreOneFile) {
  write_file(at("A.txt"), "upper");
  write_file(at("a.txt"), "lower");
  // A folder listing two names that differ only in case yields one of them, A.txt.
  EXPECT_EQ(discover_files({folder.path()}).paths, std::vector<fs::path>{at("A.txt")});
  // Of chosen paths with one key, the one given last is examined.
  EXPECT_EQ(discover_files({at("A.txt"), at("a.txt")}).paths, std::vector<fs::path>{at("a.txt")});
}

TEST_F(FileDiscoveryTest, CancelStopsWithWhatWasFound) {
  fs::create_directory(at("d"));
  write_file(at("d/1.txt"), "x");
  transfers::ControlEvent cancel;
  cancel.set();
  // A set cancel event yields no paths and only the cancel warning.
  EXPECT_EQ(discover_files({at("d")}, {.cancel_event = &cancel}), (DiscoveryResult{{}, {"已取消添加文件"}}));
}

TEST_F(FileDiscoveryTest, UnreadableFolderContributesNothing) {
  fs::create_directory(at("closed"));
  write_file(at("closed/secret.txt"), "x");
  write_file(at("open.txt"), "x");
  PermissionsEnforced enforced;
  // Skips when the check finds permissions are not enforced on this folder, since the chmod below
  // would then change nothing.
  if (!PermissionsEnforced::active(folder.path())) GTEST_SKIP() << "file permissions are not enforced here";
  ::chmod(at("closed").c_str(), 0300);  // search without read: files reachable, listing refused
  const DiscoveryResult result = discover_files({at("closed"), at("open.txt")});
  // The open file is still found; the closed folder adds only a warning.
  EXPECT_EQ(result.paths, std::vector<fs::path>{at("open.txt")});
  EXPECT_EQ(result.warnings, std::vector<std::string>{"部分文件无法读取，请检查访问权限后重试"});
}

}  // namespace
}  // namespace kovra::rename
