/*
 * Finds the video file a task's play action opens, working only from the file names the task
 * stored and never touching the disk.
 */
#include "app/services/intake/task_files.h"

#include <algorithm>

#include "app/domain/text.h"

namespace kovra {

std::optional<std::filesystem::path> local_video_path(const DownloadTask& task) {
  for (const std::string& stored : task.downloaded_files) {
    const std::string name = std::filesystem::path(stored).filename().string();
    if (name.empty()) continue;
    const std::size_t dot = name.rfind('.');
    // A name such as ".mkv" (dot first) or "clip." (nothing after the dot) is skipped, while
    // "Clip.MP4" gives ".mp4" and matches.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) continue;
    const std::string suffix = text::ascii_lower(name.substr(dot));
    if (std::find(VIDEO_FILE_SUFFIXES.begin(), VIDEO_FILE_SUFFIXES.end(), suffix) != VIDEO_FILE_SUFFIXES.end()) {
      return task.output_dir / name;
    }
  }
  return std::nullopt;
}

}  // namespace kovra
