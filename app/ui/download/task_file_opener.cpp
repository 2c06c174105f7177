/*
 * Opens a task's video or a folder through the injected UrlOpener. open turns the path into a file
 * URL and turns any exception into false. play_video and open_directory check or create the target
 * first and report each failure through notice_, which must be attached before a failure occurs.
 */
#include "app/ui/download/task_file_opener.h"

#include <QUrl>
#include <optional>
#include <system_error>

#include "app/domain/errors.h"
#include "app/services/intake/task_files.h"
#include "app/ui/common/plain_text.h"

namespace kovra {

bool TaskFileOpener::open(const std::filesystem::path& path) {
  try {
    return url_opener_(QUrl::fromLocalFile(QString::fromStdString(path.string())));
  } catch (const std::exception&) {
    return false;
  }
}

void TaskFileOpener::play_video(const DownloadTask* task) {
  const std::optional<std::filesystem::path> video = task ? local_video_path(*task) : std::nullopt;
  std::error_code status_error;
  // The error_code overload does not throw; a missing file or a failed status check both give
  // false and the same notice.
  if (!video || !std::filesystem::is_regular_file(*video, status_error)) {
    notice_(QStringLiteral("本地视频文件已被移动或删除"), QStringLiteral("warning"));
    return;
  }
  bool opened = false;
  try {
    // canonical throws if the file vanished after the check; that counts as not opened.
    opened = open(std::filesystem::canonical(*video));
  } catch (const std::exception&) {
    opened = false;
  }
  if (!opened) notice_(QStringLiteral("无法启动系统播放器，请检查视频文件关联设置"), QStringLiteral("error"));
}

void TaskFileOpener::open_directory(const std::filesystem::path& path) {
  try {
    // An existing folder is left as is; a failure to create it throws and is reported as a storage
    // error.
    std::filesystem::create_directories(path);
  } catch (const std::exception&) {
    notice_(qt_text(user_message(ErrorCode::LOCAL_STORAGE_ERROR)), QStringLiteral("error"));
    return;
  }
  if (!open(path)) notice_(QString::fromUtf8(FOLDER_NOT_OPENED_NOTICE), QStringLiteral("error"));
}

}  // namespace kovra
