/*
 * Tests paths_error, which judges a source and target pair from their path text alone, and
 * move_error, which adds checks against the disk as it is now: the stamp, the source's presence,
 * whether the target name is taken, and an optional Blocked callback that reports files in use.
 * Both return a message, or "" when the move may go ahead.
 */
#include "app/rename/rename_checks.h"

#include <gtest/gtest.h>

#include <system_error>

#include "app/rename/rename_errors.h"
#include "tests/rename/rename_fixtures.h"

namespace kovra::rename {
namespace {

using testing::RenameFolder;
using testing::write_file;
namespace fs = std::filesystem;

TEST(RenameChecksTest, PathRules) {
  // The journal's path decides which names in its folder count as the journal's own files in the
  // cases below.
  const RenameJournal journal("/home/u/.state/rename-journal.json");
  const std::string same_folder = "只能在文件原目录内改名";
  const std::string extension = "不能修改文件扩展名";
  const std::string journal_file = "不能修改改名记录文件";
  // Extensions compare with case: .mp4 to .MP4 is refused, and a dot-led name such as ".profile"
  // counts as all extension. Relative paths, ".." and a folder differing only in case fail the
  // same-folder rule, since folder text is compared exactly. A case-only change of the name is
  // skipped. In the journal's folder, the journal, a lock name matched without regard to case, and
  // ".rename-journal.json." temporaries are refused as source or target.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"/d/clip.mp4", "/d/clip2.mp4", ""},
      {"/d/clip.mp4", "/d/clip2.MP4", extension},
      {"/d/.profile", "/d/x.profile", extension},
      {"/d/a.tar.gz", "/d/b.tar.gz", ""},
      {"/d/README", "/d/NOTES", ""},
      {"/d/a.txt", "/e/a2.txt", same_folder},
      {"d/a.txt", "d/b.txt", same_folder},
      {"/d/../d/a.txt", "/d/b.txt", same_folder},
      {"/D/a.txt", "/d/b.txt", same_folder},  // the folder text is compared exactly
      {"/d/photo.jpg", "/d/Photo.jpg", "文件名未改变或仅大小写不同，已跳过"},
      {"/home/u/.state/rename-journal.json", "/home/u/.state/x.json", journal_file},
      {"/home/u/.state/a.lock", "/home/u/.state/RENAME-JOURNAL.json.lock", journal_file},
      {"/home/u/.state/.rename-journal.json.abc", "/home/u/.state/x.abc", journal_file},
      // Elsewhere such a name is still refused, for its protected form.
      {"/home/u/other/.rename-journal.json.abc", "/home/u/other/x.abc", "不能修改下载中的临时文件"},
      {"/d/clip.mp4", "/d/clip.part.mp4", "不能修改下载中的临时文件"},
      {"/d/a.txt", "/d/con.txt", "文件名不能使用系统保留名称"},
  };
  for (const auto& [source, target, expected] : cases) {
    EXPECT_EQ(paths_error(journal, source, target), expected) << source << " -> " << target;
  }
}

class MoveErrorTest : public ::testing::Test {
 protected:
  RenameFolder folder;
  fs::path at(const std::string& name) const { return folder / name; }
  RenameJournal journal{folder / "state" / "rename-journal.json"};
  // blocked defaults to null, which leaves out the in-use check.
  std::string check(const fs::path& source, const fs::path& target, const std::optional<FileStamp>& stamp,
                    const Blocked& blocked = nullptr) {
    return move_error(journal, source, target, stamp, blocked);
  }
};

TEST_F(MoveErrorTest, ChecksTheFileOnDiskNow) {
  write_file(at("a.txt"), "x");
  const FileStamp stamp = file_stamp(at("a.txt"));
  EXPECT_EQ(check(at("a.txt"), at("b.txt"), stamp), "");
  // A missing stamp and a stamp with inode 0 are both treated as missing file information.
  EXPECT_EQ(check(at("a.txt"), at("b.txt"), std::nullopt), "文件信息缺失，请重新预览");
  EXPECT_EQ(check(at("a.txt"), at("b.txt"), FileStamp{stamp.device, 0, stamp.size, stamp.mtime_ns}),
            "文件信息缺失，请重新预览");
  EXPECT_EQ(check(at("a.txt"), at("b.txt"), FileStamp{stamp.device, stamp.inode, 9, stamp.mtime_ns}),
            "文件已发生变化，请重新预览");
  EXPECT_EQ(check(at("gone.txt"), at("b.txt"), stamp), "文件不存在、不可访问或所在目录不安全");
  fs::create_symlink(at("nowhere"), at("taken.txt"));
  // A dangling link still takes the target name.
  EXPECT_EQ(check(at("a.txt"), at("taken.txt"), stamp), "目标文件名已被占用，已跳过");
}

TEST_F(MoveErrorTest, TheInUseCheckDecidesOrFailsSafely) {
  write_file(at("a.txt"), "x");
  const FileStamp stamp = file_stamp(at("a.txt"));
  std::vector<fs::path> asked;
  const auto target_in_use = [&](const fs::path& path) {
    asked.push_back(path);
    return path == at("b.txt");
  };
  EXPECT_EQ(check(at("a.txt"), at("b.txt"), stamp, target_in_use), "文件正在使用，已跳过");
  // The callback is asked about the source first and then the target.
  EXPECT_EQ(asked, (std::vector<fs::path>{at("a.txt"), at("b.txt")}));
  const auto os_failure = [](const fs::path&) -> bool { throw posix::FileError(EIO, "io"); };
  const auto value_failure = [](const fs::path&) -> bool { throw RenameValueError("x"); };
  const auto system_failure = [](const fs::path&) -> bool {
    throw std::system_error(std::make_error_code(std::errc::io_error));
  };
  const auto other_failure = [](const fs::path&) -> bool { throw std::runtime_error("x"); };
  // A FileError, RenameValueError or std::system_error from the callback is reported as an
  // inaccessible file; any other exception gives the unconfirmed-in-use message instead. Either
  // way the move is skipped.
  EXPECT_EQ(check(at("a.txt"), at("b.txt"), stamp, os_failure), "文件不存在、不可访问或所在目录不安全");
  EXPECT_EQ(check(at("a.txt"), at("b.txt"), stamp, value_failure), "文件不存在、不可访问或所在目录不安全");
  EXPECT_EQ(check(at("a.txt"), at("b.txt"), stamp, system_failure), "文件不存在、不可访问或所在目录不安全");
  EXPECT_EQ(check(at("a.txt"), at("b.txt"), stamp, other_failure), "无法确认文件是否正在使用，已跳过");
}

}  // namespace
}  // namespace kovra::rename
