/*
 * Checks how downloads feed a rename tool. is_download_filename accepts a stem, or the stem with a
 * full-width parenthesised number from 1 up and no leading zero, under any extension case.
 * protected_rename_paths returns the state files, candidates inside state folders, and the files
 * and stem-named candidates of tasks that failed or whose run is still in flight.
 * completed_rename_paths lists each completed task's files by last name component.
 * renamed_downloads applies successful rename rows to completed tasks only.
 */
#include "app/services/intake/download_rename_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/shared_tasks.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;
using testing::shared_tasks;

// Builds a task whose files are relative to output_dir. The stem and folder default to those of
// the name cases below.
DownloadTask download(const std::string& id, TaskStatus status, std::vector<std::string> files,
                      std::string stem = "夏日街景", fs::path folder = "/Volumes/Media/素材") {
  DownloadTask task({.id = id, .title = id, .output_dir = std::move(folder)});
  task.status = status;
  task.downloaded_files = std::move(files);
  task.filename_stem = std::move(stem);
  return task;
}

bool contains(const std::vector<fs::path>& paths, const fs::path& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

TEST(DownloadRenameHooksTest, DownloadNamesFollowThePublisher) {
  const fs::path folder = "/Volumes/Media/素材";
  struct Case {
    const char* name;
    bool expected;
  };
  // The folder matches; only the name form decides. ASCII parentheses, "（0）", "（02）" and other
  // suffixes are refused.
  const Case cases[] = {
      {"夏日街景.mp4", true},        {"夏日街景.MP4", true},      {"夏日街景.jpg", true},
      {"夏日街景（2）.mp4", true},   {"夏日街景（1）.mp4", true}, {"夏日街景（15）.mp4", true},
      {"夏日街景（02）.mp4", false}, {"夏日街景(2).mp4", false},  {"夏日街景 副本.mp4", false},
      {"夏日街景（0）.mp4", false},  {"别的.mp4", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_download_filename(folder / c.name, "夏日街景"), c.expected) << c.name;

  // A long stem is cut as the publisher cuts it, number included.
  std::string long_stem;
  for (int i = 0; i < 200; ++i) long_stem += "景";
  std::string numbered;
  for (int i = 0; i < 40; ++i) numbered += "景";
  // Forty characters plus "（3）" is not the form that the cut 200-character stem takes, so the name
  // is refused.
  EXPECT_FALSE(is_download_filename(folder / (numbered + "（3）.mp4"), long_stem));
}

TEST(DownloadRenameHooksTest, StateFilesAndUnfinishedDownloadsAreProtected) {
  const fs::path state = "/home/u/.rudadazivuzireduv";
  // run_in_flight marks "running" as still in flight although its status is COMPLETED. The queued
  // task has an empty stem.
  RenameProtectionInputs inputs{
      .tasks = shared_tasks({download("done", TaskStatus::COMPLETED, {"夏日街景.mp4"}),
                             download("running", TaskStatus::COMPLETED, {"b.mp4"}, "秋景"),
                             download("failed", TaskStatus::FAILED, {"sub/冬景.mp4"}, "冬景", "/data/out"),
                             download("queued", TaskStatus::QUEUED, {}, "", "/data/other")}),
      .state_files = {state / "local_history.json", state / "preferences.json"},
      .state_folders = {state, "/home/u/.local/share/Kovra/RudadAzIvuzireduv"},
      .run_in_flight = [](const std::string& id) { return id == "running"; },
  };
  const std::vector<fs::path> candidates{state / "product-collection.json",
                                         state,
                                         "/home/u/.rudadazivuzireduv-old/x.txt",
                                         "/Volumes/Media/素材/秋景（2）.mp4",
                                         "/Volumes/Media/素材/夏日街景（2）.mp4",
                                         "/DATA/OUT/冬景（1）.MOV",
                                         "/data/other/anything.mp4"};
  const std::vector<fs::path> protected_paths = protected_rename_paths(candidates, inputs);

  // A state file is returned even though it is not among the candidates.
  EXPECT_TRUE(contains(protected_paths, state / "local_history.json"));
  EXPECT_TRUE(contains(protected_paths, state / "product-collection.json"));
  EXPECT_TRUE(contains(protected_paths, state));
  // The sibling folder shares the state folder's text as a prefix but is not inside it, so it
  // stays unprotected.
  EXPECT_FALSE(contains(protected_paths, "/home/u/.rudadazivuzireduv-old/x.txt"));
  // A completed task with its run still in flight, and a failed one, keep
  // their files and their stem's names; a finished one does not.
  EXPECT_TRUE(contains(protected_paths, "/Volumes/Media/素材/b.mp4"));
  EXPECT_TRUE(contains(protected_paths, "/Volumes/Media/素材/秋景（2）.mp4"));
  // The failed task's "sub/冬景.mp4" is protected under its last component, directly in /data/out.
  EXPECT_TRUE(contains(protected_paths, "/data/out/冬景.mp4"));
  // The folder and extension differ from the task's only in letter case, and the file is still
  // protected.
  EXPECT_TRUE(contains(protected_paths, "/DATA/OUT/冬景（1）.MOV"));
  EXPECT_FALSE(contains(protected_paths, "/Volumes/Media/素材/夏日街景.mp4"));
  EXPECT_FALSE(contains(protected_paths, "/Volumes/Media/素材/夏日街景（2）.mp4"));
  // The queued task's empty stem protects nothing in its folder.
  EXPECT_FALSE(contains(protected_paths, "/data/other/anything.mp4"));

  RenameProtectionInputs empty{.state_files = inputs.state_files, .state_folders = inputs.state_folders};
  // With no tasks, the result is exactly the state files, and the outside candidate is not
  // returned.
  EXPECT_EQ(protected_rename_paths({"/elsewhere/a.mp4"}, empty), inputs.state_files);
}

TEST(DownloadRenameHooksTest, CompletedPathsAndRenamesUseTheLastNameComponent) {
  const SharedTasks tasks = shared_tasks({download("a", TaskStatus::COMPLETED, {"sub/one.mp4", "two.jpg"}),
                                          download("b", TaskStatus::FAILED, {"three.mp4"}),
                                          download("c", TaskStatus::COMPLETED, {"one.mp4"})});
  // Task b is failed and left out. Task a's "sub/one.mp4" becomes folder/one.mp4, and the
  // duplicate from task c is kept.
  EXPECT_EQ(completed_rename_paths(tasks),
            (std::vector<fs::path>{"/Volumes/Media/素材/one.mp4", "/Volumes/Media/素材/two.jpg",
                                   "/Volumes/Media/素材/one.mp4"}));

  // ONE.mp4 matches one.mp4 despite case. The skipped row, failed task b's file and the /other
  // folder change nothing.
  const std::vector<rename::RenameResult> results{
      {"/Volumes/Media/素材/ONE.mp4", "/Volumes/Media/素材/renamed.mp4", rename::ResultStatus::success, ""},
      {"/Volumes/Media/素材/two.jpg", "/Volumes/Media/素材/skipped.jpg", rename::ResultStatus::skipped, ""},
      {"/Volumes/Media/素材/three.mp4", "/Volumes/Media/素材/x.mp4", rename::ResultStatus::success, ""},
      {"/other/one.mp4", "/other/elsewhere.mp4", rename::ResultStatus::success, ""}};
  const std::vector<DownloadTask> changed = renamed_downloads(tasks, results);
  // Tasks a and c both held one.mp4, so both take the new name.
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0].downloaded_files, (std::vector<std::string>{"renamed.mp4", "two.jpg"}));
  EXPECT_EQ(changed[1].id, "c");
  // Applying the rows again changes nothing more.
  EXPECT_TRUE(renamed_downloads(shared_tasks({changed[0], *tasks[1], changed[1]}), results).empty());
}

}  // namespace
}  // namespace kovra
