#pragma once
// What keeps the batch rename and the download workspace consistent, as pure
// functions of the window's tasks: the completed downloads the rename page
// may import, the paths a rename must not touch (the program's state files
// and folders, and every file an unfinished download has or may still
// publish), and the tasks' new file names after a rename or an undo. Path
// text alone decides; nothing is looked up on disk and no link is followed.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/task_state.h"
#include "app/rename/rename_result.h"

namespace kovra {

// Each completed task's files (output folder joined with each stored name's
// last component), oldest task first; repeats are kept.
std::vector<std::filesystem::path> completed_rename_paths(const SharedTasks& tasks);

struct RenameProtectionInputs {
  SharedTasks tasks;                                              // oldest first
  std::vector<std::filesystem::path> state_files;                 // always protected
  std::vector<std::filesystem::path> state_folders;               // everything inside is protected
  std::function<bool(const std::string& task_id)> run_in_flight;  // the engine still runs the task
};

// The candidates a rename must leave alone, plus every state file and every
// recorded file of an unfinished task (any status but completed, or
// completed with its run still in flight). Equal paths occur once.
std::vector<std::filesystem::path> protected_rename_paths(const std::vector<std::filesystem::path>& candidates,
                                                          const RenameProtectionInputs& inputs);

// Whether `path`'s name is one the file publication gives `stem` in that
// folder: the plain safe name or a numbered one ("（2）"), with the
// candidate's own extension, compared with full case folding.
bool is_download_filename(const std::filesystem::path& path, std::string_view stem);

// The completed tasks whose file names the successful rows change, as
// copies carrying the new names; other tasks are not returned.
std::vector<DownloadTask> renamed_downloads(const SharedTasks& tasks,
                                            const std::vector<rename::RenameResult>& results);

}  // namespace kovra
