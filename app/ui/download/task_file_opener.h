#pragma once
// Opening what the download page points at: a finished task's video in the
// system player and a folder in the file manager, each failure told on the
// notice line. A folder that cannot be made is a matter of the disk; a
// desktop that starts no file manager or player says nothing about the
// file or the folder. UI thread only.

#include <QString>
#include <filesystem>
#include <functional>

#include "app/models/task_state.h"
#include "app/ui/common/window_prompts.h"

namespace kovra {

// The desktop started no file manager for a folder that exists.
inline constexpr const char* FOLDER_NOT_OPENED_NOTICE = "无法打开下载目录，请检查保存位置。";

class TaskFileOpener {
 public:
  using Notice = std::function<void(const QString& text, const QString& role)>;

  explicit TaskFileOpener(UrlOpener url_opener) : url_opener_(std::move(url_opener)) {}
  void attach(Notice notice) { notice_ = std::move(notice); }

  // The task's published video (none for an unknown task), when it is still
  // where the task left it.
  void play_video(const DownloadTask* task);
  // The folder, made first when it is missing.
  void open_directory(const std::filesystem::path& path);

 private:
  bool open(const std::filesystem::path& path);

  UrlOpener url_opener_;
  Notice notice_;
};

}  // namespace kovra
