/*
 * Tests move_no_replace, which renames a file only while it still matches a FileStamp taken
 * earlier and never replaces an existing entry, along with the helpers matches, absent and notify.
 * The fixture's move turns a thrown FileError into its text, so each case compares one string.
 * MoveHooks run code just before and just after the rename, letting tests change the disk at those
 * moments: a file swapped in before the rename is moved back, and an old name taken again
 * afterwards is reported while the move stands.
 */
#include "app/rename/no_replace_move.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/rename/rename_errors.h"
#include "tests/rename/rename_fixtures.h"

namespace kovra::rename {
namespace {

using testing::entry_exists;
using testing::PermissionsEnforced;
using testing::read_file;
using testing::RenameFolder;
using testing::write_file;
namespace fs = std::filesystem;

class NoReplaceMoveTest : public ::testing::Test {
 protected:
  RenameFolder folder;
  fs::path at(const std::string& name) const { return folder / name; }

  // The error text of a move, or "" when it succeeded.
  std::string move(const fs::path& source, const fs::path& target, const FileStamp& stamp,
                   const MoveHooks* hooks = nullptr) {
    // "EEXIST" is returned only when both the error number and the exclusive-rename message match,
    // so other EEXIST failures keep their own text.
    try {
      move_no_replace(source, target, stamp, hooks);
    } catch (const posix::FileError& error) {
      return error.error_number() == EEXIST && std::string(error.what()) == "exclusive rename failed"
                 ? "EEXIST"
                 : error.what();
    }
    return "";
  }
};

TEST_F(NoReplaceMoveTest, MovesTheSameFileUnderTheNewName) {
  write_file(at("a.txt"), "content");
  const FileStamp stamp = file_stamp(at("a.txt"));
  EXPECT_EQ(move(at("a.txt"), at("b.txt"), stamp), "");
  EXPECT_FALSE(entry_exists(at("a.txt")));
  // The stamp is unchanged after the move, so the same file was renamed rather than copied.
  EXPECT_EQ(file_stamp(at("b.txt")), stamp);
  EXPECT_EQ(read_file(at("b.txt")), "content");
}

TEST_F(NoReplaceMoveTest, NeverReplacesAnything) {
  write_file(at("a.txt"), "mine");
  const FileStamp stamp = file_stamp(at("a.txt"));
  write_file(at("file.txt"), "theirs");
  fs::create_directory(at("folder.txt"));
  fs::create_symlink(at("nowhere"), at("dangling.txt"));
  // A regular file, a folder and a dangling symlink each count as taken; the link's target does
  // not need to exist. The source stays in place after each refusal.
  for (const char* taken : {"file.txt", "folder.txt", "dangling.txt"}) {
    EXPECT_EQ(move(at("a.txt"), at(taken), stamp), "EEXIST") << taken;
    EXPECT_EQ(read_file(at("a.txt")), "mine");
  }
  EXPECT_EQ(read_file(at("file.txt")), "theirs");
  EXPECT_TRUE(fs::is_symlink(at("dangling.txt")));
}

TEST_F(NoReplaceMoveTest, RefusesAChangedFileOrFolder) {
  write_file(at("a.txt"), "one");
  const FileStamp stamp = file_stamp(at("a.txt"));
  fs::create_directory(at("sub"));

  // A target in a different folder from the source is refused before anything moves.
  EXPECT_EQ(move(at("a.txt"), at("sub/b.txt"), stamp), "rename target directory changed");
  EXPECT_EQ(move(at("a.txt"), at("b.txt"), FileStamp{stamp.device, stamp.inode, stamp.size + 1, stamp.mtime_ns}),
            "文件已发生变化，请重新预览");

  // Replaced by another file of the same name.
  write_file(at("c.txt"), "one");
  // The new file has the same content but is a different file, so the stamp check refuses it.
  fs::rename(at("c.txt"), at("a.txt"));
  EXPECT_EQ(move(at("a.txt"), at("b.txt"), stamp), "文件已发生变化，请重新预览");

  // Replaced by a link: the open follows none.
  write_file(at("real.txt"), "x");
  const FileStamp real = file_stamp(at("real.txt"));
  fs::remove(at("a.txt"));
  fs::create_symlink(at("real.txt"), at("a.txt"));
  // The link points at the stamped file, yet the move fails because the link itself is not
  // followed.
  EXPECT_NE(move(at("a.txt"), at("b.txt"), real), "");
  EXPECT_TRUE(fs::is_symlink(at("a.txt")));

  // A folder on the way replaced by a link.
  fs::create_directory(at("d"));
  write_file(at("d/f.txt"), "x");
  const FileStamp inner = file_stamp(at("d/f.txt"));
  fs::rename(at("d"), at("d2"));
  fs::create_directory_symlink(at("d2"), at("d"));
  // The folder on the path is now a link to the real one; the move is refused and nothing in the
  // real folder changes.
  EXPECT_NE(move(at("d/f.txt"), at("d/g.txt"), inner), "");
  EXPECT_TRUE(entry_exists(at("d2/f.txt")));
  EXPECT_FALSE(entry_exists(at("d2/g.txt")));
  EXPECT_FALSE(entry_exists(at("b.txt")));
}

TEST_F(NoReplaceMoveTest, AFileSwappedBetweenCheckAndMoveGoesBack) {
  write_file(at("a.txt"), "previewed");
  const FileStamp stamp = file_stamp(at("a.txt"));
  write_file(at("other.txt"), "intruder");
  // After the identity check, another file takes the name: the rename moves
  // the intruder, the after-check sees it and moves it back.
  const MoveHooks hooks{.before_rename = [&] {
    fs::rename(at("a.txt"), at("aside.txt"));
    fs::rename(at("other.txt"), at("a.txt"));
  }};
  EXPECT_EQ(move(at("a.txt"), at("b.txt"), stamp, &hooks), "改名后的文件身份校验失败");
  // The intruder is back under the old name and the previewed file is untouched at its aside name.
  EXPECT_EQ(read_file(at("a.txt")), "intruder");
  EXPECT_FALSE(entry_exists(at("b.txt")));
  EXPECT_EQ(read_file(at("aside.txt")), "previewed");
}

TEST_F(NoReplaceMoveTest, AnOldNameTakenAgainLeavesTheVerifiedFileMoved) {
  write_file(at("a.txt"), "previewed");
  const FileStamp stamp = file_stamp(at("a.txt"));
  const MoveHooks hooks{.after_rename = [&] { write_file(at("a.txt"), "newcomer"); }};
  try {
    // The rename succeeds, and the new file under the old name is only reported afterwards;
    // MoveKeptAtTarget signals that the file stays at its target.
    move_no_replace(at("a.txt"), at("b.txt"), stamp, &hooks);
    FAIL() << "the reappeared name was not reported";
  } catch (const MoveKeptAtTarget& error) {
    EXPECT_STREQ(error.what(), "原文件名仍然存在");
  }
  EXPECT_EQ(read_file(at("b.txt")), "previewed");
  EXPECT_EQ(read_file(at("a.txt")), "newcomer");
}

TEST_F(NoReplaceMoveTest, AReadOnlyFolderMovesNothing) {
  write_file(at("a.txt"), "x");
  const FileStamp stamp = file_stamp(at("a.txt"));
  PermissionsEnforced enforced;
  // The check runs before the chmod, so a skipped test leaves the folder writable.
  if (!PermissionsEnforced::active(folder.path())) GTEST_SKIP() << "file permissions are not enforced here";
  ::chmod(folder.path().c_str(), 0500);
  try {
    move_no_replace(at("a.txt"), at("b.txt"), stamp);
    FAIL() << "moved in a read-only folder";
  } catch (const posix::FileError& error) {
    // With the folder at 0500, creating the new name fails with EACCES and nothing moves; the mode
    // is restored to 0700 before the asserts.
    EXPECT_EQ(error.error_number(), EACCES);
  }
  ::chmod(folder.path().c_str(), 0700);
  EXPECT_TRUE(entry_exists(at("a.txt")));
  EXPECT_FALSE(entry_exists(at("b.txt")));
}

TEST_F(NoReplaceMoveTest, MatchesAndAbsentNeverConfuseKinds) {
  write_file(at("a.txt"), "x");
  const FileStamp stamp = file_stamp(at("a.txt"));
  fs::create_symlink(at("a.txt"), at("link.txt"));
  fs::create_symlink(at("nowhere"), at("dangling"));
  fs::create_directory(at("dir"));
  EXPECT_TRUE(matches(at("a.txt"), stamp));
  // matches is true only for the stamped regular file itself; a link to it, a folder or a missing
  // name is false.
  for (const char* name : {"missing.txt", "link.txt", "dir"}) EXPECT_FALSE(matches(at(name), stamp)) << name;
  EXPECT_TRUE(absent(at("missing.txt")));
  // absent means nothing at all is there: a dangling link or a folder does not count.
  EXPECT_FALSE(absent(at("dangling")));
  EXPECT_FALSE(absent(at("dir")));

  PermissionsEnforced enforced;
  if (!PermissionsEnforced::active(folder.path())) GTEST_SKIP() << "file permissions are not enforced here";
  ::chmod(at("dir").c_str(), 0600);  // no search permission
  // Without search permission on the parent, absent cannot tell and throws instead of reporting
  // the name as absent.
  EXPECT_THROW(absent(at("dir/x")), posix::FileError);
  ::chmod(at("dir").c_str(), 0700);
}

TEST_F(NoReplaceMoveTest, NotifyIgnoresAFailingCallback) {
  std::vector<std::size_t> seen;
  const RenameResult result{"/a", "/b", ResultStatus::success, "改名成功"};
  // A null callback is a no-op; a throwing callback runs once and its exception is swallowed.
  notify(nullptr, 1, 2, result);
  notify([&](std::size_t done, std::size_t, const RenameResult&) { seen.push_back(done); throw std::runtime_error("x"); },
         1, 2, result);
  EXPECT_EQ(seen, std::vector<std::size_t>{1});
}

}  // namespace
}  // namespace kovra::rename
