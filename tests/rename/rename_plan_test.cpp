/*
 * Tests build_plan, which gives each input path one RenameEntry with a status, a message, a target
 * and an optional stamp. A row is judged against the rule, the files on disk, the other rows, and
 * the blocked paths given as names in use. Every plan gets the fixed clock NOW. outline turns
 * entries into "status message -> target" lines so whole plans can be compared as tables, and rows
 * keep their input order.
 */
#include "app/rename/rename_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/rename/rename_fixtures.h"

namespace kovra::rename {
namespace {

using testing::PermissionsEnforced;
using testing::RenameFolder;
using testing::write_file;
namespace fs = std::filesystem;

// A fixed clock, so results do not depend on when the test runs.
const DateTime NOW(2024, 1, 31, 12, 34, 56);

// Case-sensitive find and replace; the collision rule defaults to "skip".
RenameOptions replace(const std::string& find, const std::string& replacement, const std::string& collision = "skip") {
  RenameOptions options;
  options.mode = "replace";
  options.find = find;
  options.replacement = replacement;
  options.case_sensitive = true;
  options.collision = collision;
  return options;
}

// Sets only the name and the collision rule, leaving every other option at its default.
RenameOptions uniform(const std::string& name, const std::string& collision = "skip") {
  RenameOptions options;
  options.name = name;
  options.collision = collision;
  return options;
}

class RenamePlanTest : public ::testing::Test {
 protected:
  RenameFolder folder;
  fs::path at(const std::string& name) const { return folder / name; }
  void files(std::initializer_list<std::string> names) {
    for (const auto& name : names) write_file(at(name), name);
  }
  std::vector<RenameEntry> plan(const std::vector<fs::path>& paths, const RenameOptions& options,
                                std::vector<fs::path> blocked = {}) {
    // The blocked paths are the names in use that the plan must not touch.
    return build_plan(paths, options, {.blocked_paths = std::move(blocked), .now = NOW});
  }
  // "status message -> target name" of each entry, for compact tables.
  std::vector<std::string> outline(const std::vector<RenameEntry>& entries) {
    std::vector<std::string> lines;
    for (const auto& e : entries) {
      // Targets in the scratch folder show as bare file names, others as full paths.
      lines.push_back(std::string(to_text(e.status)) + " " + e.message + " -> " +
                      (e.target.parent_path() == folder.path() ? e.target.filename().string() : e.target.string()));
    }
    return lines;
  }
};

TEST_F(RenamePlanTest, EachRowGetsItsStatus) {
  files({"keep.txt", "photo.jpg", "used.txt", "dup.txt", "other.txt", "0ther.txt", "clip.part"});
  fs::create_directory(at("folder"));
  const std::vector<fs::path> paths{at("keep.txt"), at("photo.jpg"), at("used.txt"),  at("dup.txt"),
                                    at("DUP.txt"),  at("gone.txt"),  at("folder"),    at("other.txt"),
                                    at("clip.part")};
  // Rule "o" to "0". USED.TXT blocks used.txt, so names in use match without regard to case;
  // DUP.txt is blocked as a repeat of dup.txt listed earlier; other.txt would become 0ther.txt,
  // which exists.
  const auto entries = plan(paths, replace("o", "0"), {at("USED.TXT")});
  EXPECT_EQ(outline(entries), (std::vector<std::string>{
                                  "unchanged 名称未变化 -> keep.txt",
                                  "ready 可以重命名 -> ph0t0.jpg",
                                  "blocked 文件正在使用，请等待任务结束 -> used.txt",
                                  "unchanged 名称未变化 -> dup.txt",
                                  "blocked 已添加此文件，请移除重复项 -> DUP.txt",
                                  "missing 文件不存在，请重新添加 -> gone.txt",
                                  "blocked 只能选择普通文件 -> folder",
                                  "conflict 目标名称已存在，请调整规则 -> 0ther.txt",
                                  "blocked 下载临时文件或恢复文件不能重命名 -> clip.part",
                              }));
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(entries[i].source, paths[i]);
  // A stamp is taken for ready and conflict rows but not for a file in use or a missing one.
  EXPECT_EQ(entries[1].stamp, file_stamp(at("photo.jpg")));
  EXPECT_FALSE(entries[2].stamp);
  EXPECT_FALSE(entries[5].stamp);
  EXPECT_TRUE(entries[7].stamp);

  // A change of letter case alone is a conflict.
  EXPECT_EQ(outline(plan({at("photo.jpg")}, replace("o", "O"))),
            std::vector<std::string>{"conflict 仅大小写变化，请使用不同名称 -> phOtO.jpg"});
}

TEST_F(RenamePlanTest, AnInvalidRuleReadsNothing) {
  // Default options are an invalid rule: every row is invalid and keeps its source as target, even
  // missing files, and no stamp is read.
  const auto entries = plan({at("missing.txt"), at("also-missing")}, RenameOptions{});
  ASSERT_EQ(entries.size(), 2U);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.status, PlanStatus::invalid);
    EXPECT_EQ(entry.message, "文件名不能为空或仅为点号");
    EXPECT_EQ(entry.target, entry.source);
    EXPECT_FALSE(entry.stamp);
  }
  EXPECT_TRUE(plan({}, uniform("x")).empty());
}

TEST_F(RenamePlanTest, NewNamesAreJudged) {
  files({"abc.txt", "name", "x.mp4", "long.txt"});
  EXPECT_EQ(outline(plan({at("abc.txt")}, replace("abc", ""))),
            std::vector<std::string>{"invalid 新文件名不能为空 -> abc.txt"});
  EXPECT_EQ(outline(plan({at("name")}, replace("name", "."))),
            std::vector<std::string>{"invalid 文件名不能为空或仅为点号 -> ."});
  // "con" is refused as a reserved name even with an extension.
  EXPECT_EQ(outline(plan({at("abc.txt")}, replace("abc", "con"))),
            std::vector<std::string>{"invalid 文件名不能使用系统保留名称 -> con.txt"});
  RenameOptions suffix;
  suffix.mode = "affix";
  suffix.suffix = ".part";
  EXPECT_EQ(outline(plan({at("x.mp4")}, suffix)),
            std::vector<std::string>{"invalid 新名称不能使用下载临时文件或恢复文件的命名格式 -> x.part.mp4"});
  RenameOptions longer;
  longer.mode = "affix";
  // 248 letters plus "long.txt" make a 256-unit name, which is refused as too long.
  longer.prefix = std::string(248, 'n');
  EXPECT_EQ(outline(plan({at("long.txt")}, longer)),
            std::vector<std::string>{"invalid 文件名过长，请缩短名称 -> " + std::string(248, 'n') + "long.txt"});
}

TEST_F(RenamePlanTest, CollisionsSkipOrTakeTheNextFullWidthNumber) {
  files({"ab.jpg", "ba.jpg", "bab.jpg", "c.jpg"});
  // Three rows that all become a.jpg (nothing named a.jpg exists yet).
  const std::vector<fs::path> rows{at("ab.jpg"), at("ba.jpg"), at("bab.jpg")};
  // The first row takes a.jpg; later rows with the same target conflict under "skip".
  EXPECT_EQ(outline(plan(rows, replace("b", ""))),
            (std::vector<std::string>{"ready 可以重命名 -> a.jpg", "conflict 目标名称已存在，请调整规则 -> a.jpg",
                                      "conflict 目标名称已存在，请调整规则 -> a.jpg"}));
  // Under "number" each later row takes the next free full-width number.
  EXPECT_EQ(outline(plan(rows, replace("b", "", "number"))),
            (std::vector<std::string>{"ready 可以重命名 -> a.jpg", "ready 可以重命名 -> a（1）.jpg",
                                      "ready 可以重命名 -> a（2）.jpg"}));
  // With a.jpg and a（1）.jpg on disk, numbering starts at the first free number.
  files({"a.jpg", "a（1）.jpg"});
  EXPECT_EQ(outline(plan({at("c.jpg")}, replace("c", "a", "number"))),
            std::vector<std::string>{"ready 可以重命名 -> a（2）.jpg"});
  // A file named a（1）.jpg whose rule gives a.jpg: its own name counts as taken.
  EXPECT_EQ(outline(plan({at("a（1）.jpg")}, replace("（1）", "", "number"))),
            std::vector<std::string>{"ready 可以重命名 -> a（2）.jpg"});
}

TEST_F(RenamePlanTest, TakenNamesIncludeFilesAboutToMoveAndFilesInUse) {
  files({"A.jpg", "B.jpg"});
  // A target that is another listed file's current name is taken, even when
  // that file is renamed in the same plan: chains and swaps never run directly.
  EXPECT_EQ(outline(plan({at("A.jpg"), at("B.jpg")}, replace("A", "B"))),
            (std::vector<std::string>{"conflict 目标名称已存在，请调整规则 -> B.jpg", "unchanged 名称未变化 -> B.jpg"}));
  EXPECT_EQ(outline(plan({at("A.jpg")}, replace("A", "B", "number"))),
            std::vector<std::string>{"ready 可以重命名 -> B（1）.jpg"});
  // A name in use counts as taken even when no such file exists.
  EXPECT_EQ(outline(plan({at("A.jpg")}, replace("A", "C", "number"), {at("C.jpg")})),
            std::vector<std::string>{"ready 可以重命名 -> C（1）.jpg"});
  // Files in different folders may get the same name.
  fs::create_directory(at("sub"));
  write_file(at("sub/A.jpg"), "x");
  const auto entries = plan({at("A.jpg"), at("sub/A.jpg")}, replace("A", "C"));
  EXPECT_EQ(entries[0].status, PlanStatus::ready);
  EXPECT_EQ(entries[1].status, PlanStatus::ready);
  EXPECT_EQ(entries[1].target, at("sub/C.jpg"));
}

TEST_F(RenamePlanTest, NumberingGivesUpAfterTheLastCandidate) {
  // The file stem.jpg exists, so numbering is needed, and its first candidate "（1）" makes the name
  // too long. The row turns invalid rather than trying further numbers, and its stamp stays
  // because the file was read.
  const std::string stem(250, 's');  // 254 units with ".jpg": the first candidate is too long
  files({"x.jpg", stem + ".jpg"});
  const auto entries = plan({at("x.jpg")}, replace("x", stem, "number"));
  EXPECT_EQ(outline(entries), std::vector<std::string>{"invalid 文件名过长，请缩短名称 -> " + stem + "（1）.jpg"});
  EXPECT_TRUE(entries[0].stamp);
}

TEST_F(RenamePlanTest, UniformNumbersFollowTheInputPosition) {
  files({"a.txt", "b.txt", "c.txt"});
  RenameOptions options = uniform("n");
  options.start = 999999998;
  options.padding = 1;
  const auto entries = plan({at("a.txt"), at("b.txt"), at("c.txt")}, options);
  // The third number would be 1000000000, which is refused as out of range, so numbers stop at
  // 999999999.
  EXPECT_EQ(outline(entries), (std::vector<std::string>{"ready 可以重命名 -> n_999999998.txt",
                                                         "ready 可以重命名 -> n_999999999.txt",
                                                         "invalid 编号超出范围，请调整起始编号或步长 -> c.txt"}));
}

TEST_F(RenamePlanTest, FilesOlderThan1970AreHeldBack) {
  files({"old.txt", "new.txt"});
  // One day before the epoch; old.txt has no "w" and would be unchanged, so the time check comes
  // before the rule's result.
  testing::set_mtime(at("old.txt"), -86400);
  const auto entries = plan({at("old.txt"), at("new.txt")}, replace("w", "x"));
  EXPECT_EQ(entries[0].status, PlanStatus::blocked);
  EXPECT_EQ(entries[0].message, "文件修改时间早于 1970 年，无法安全改名，请先更新文件时间");
  EXPECT_FALSE(entries[0].stamp);
  EXPECT_EQ(entries[1].status, PlanStatus::ready);
}

TEST_F(RenamePlanTest, UnlistableFolderBlocksEachFileThatNeedsIt) {
  files({"a.txt", "b.txt"});
  // Under root this drops the capabilities that ignore permissions; the test is skipped when the
  // probe can still read a mode 0 file.
  PermissionsEnforced enforced;
  if (!PermissionsEnforced::active(folder.path())) GTEST_SKIP() << "file permissions are not enforced here";
  ::chmod(folder.path().c_str(), 0300);
  RenameOptions prefix;
  prefix.mode = "affix";
  prefix.prefix = "x";
  const auto entries = plan({at("a.txt"), at("b.txt")}, prefix);
  ::chmod(folder.path().c_str(), 0700);
  ASSERT_EQ(entries.size(), 2U);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.status, PlanStatus::blocked);
    EXPECT_EQ(entry.message, "无法读取文件夹，请检查权限后重试");
    EXPECT_TRUE(entry.stamp);
  }
}

}  // namespace
}  // namespace kovra::rename
