#pragma once
// Which of a task's files the play action opens.

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/models/task_state.h"

namespace kovra {

inline constexpr std::array<std::string_view, 11> VIDEO_FILE_SUFFIXES{".mp4", ".m4v", ".mov", ".mpeg", ".avi", ".mpg",
                                                                      ".flv", ".wmv", ".mkv", ".ts",   ".webm"};

// The first stored file whose name (its last component only) ends in a video
// suffix, compared in lower case, joined to the task's output folder; so the
// result always lies directly in that folder. The disk is not examined.
std::optional<std::filesystem::path> local_video_path(const DownloadTask& task);

}  // namespace kovra
