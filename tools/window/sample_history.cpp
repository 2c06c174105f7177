/*
 * Builds a run of sample download tasks and saves them through the local history store. `sample`
 * turns one number into one task. Each task starts completed with a three-step timeline, and
 * `number % 5` then makes it failed, cancelled or finished with a file. `write_sample_history`
 * counts down from `count`, so the highest number comes first, and saves the whole list in one
 * call with the given protector.
 */
#include "tools/window/sample_history.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/domain/errors.h"
#include "app/storage/local_history.h"

namespace kovra::window_run {
namespace {

// `%02d` sets only a minimum width, so 7 gives "07" and 123 stays "123".
std::string two_digits(int number) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", number);
  return text;
}

DownloadTask sample(int number, const std::filesystem::path& output_folder) {
  // Keeps the timeline minutes within 0..59 for positive numbers, e.g. 75 gives 15.
  const int minute = number % 60;
  // Only the last two characters of the id vary, taken from `number % 100`.
  const std::string id = "5a3c0e1f-0000-4000-8000-0000000000" + two_digits(number % 100);
  // `total_bytes` grows by 1,370,000 per number, e.g. number 2 gives 20,740,000.
  DownloadTask task({.id = id,
                     .title = "AI智能素材 " + two_digits(number),
                     .output_dir = output_folder,
                     .media = MediaSummary{1, 0},
                     .stage = TaskStage::COMPLETED,
                     .status = TaskStatus::COMPLETED,
                     .progress = 100,
                     .total_bytes = 18'000'000 + number * 1'370'000,
                     .can_retry = false,
                     .created_at = DateTime(2025, 3, 7, 9, minute, 0),
                     .updated_at = DateTime(2025, 3, 7, 9, minute, 40),
                     .timeline = {{"09:" + two_digits(minute) + ":00", "正在读取素材内容"},
                                  {"09:" + two_digits(minute) + ":03", "AI正在识别素材"},
                                  {"09:" + two_digits(minute) + ":12", "正在下载资源"}}});
  // Remainder 3 gives a retryable failure while downloading, carrying the network error's code and
  // user message. Remainder 4 gives a cancellation while matching, with zero bytes. Remainders 0
  // to 2 stay completed and gain a file, e.g. 8 fails and 9 is cancelled.
  switch (number % 5) {
    case 3:
      task.stage = TaskStage::DOWNLOADING;
      task.status = TaskStatus::FAILED;
      task.progress = 62;
      task.error_code = std::string(to_text(ErrorCode::NETWORK_UNSTABLE));
      task.can_retry = true;
      task.timeline.push_back({"09:" + two_digits(minute) + ":40", std::string(user_message(ErrorCode::NETWORK_UNSTABLE))});
      break;
    case 4:
      task.stage = TaskStage::MATCHING;
      task.status = TaskStatus::CANCELLED;
      task.progress = 20;
      task.total_bytes = 0;
      task.timeline.push_back({"09:" + two_digits(minute) + ":20", "任务已取消"});
      break;
    default:
      task.downloaded_files = {"AI智能素材" + two_digits(number) + ".mp4"};
      task.timeline.push_back({"09:" + two_digits(minute) + ":40", "AI素材处理完成"});
      break;
  }
  return task;
}

}  // namespace

void write_sample_history(const std::filesystem::path& history_path,
                          std::shared_ptr<const CredentialProtector> protector, int count,
                          const std::filesystem::path& output_folder) {
  std::vector<DownloadTask> tasks;
  // A `count` of zero or less leaves the list empty, and that empty list is still saved.
  for (int number = count; number >= 1; --number) tasks.push_back(sample(number, output_folder));
  LocalHistoryStore(history_path, LocalHistoryStoreOptions{.protector = std::move(protector)}).save(tasks);
}

}  // namespace kovra::window_run
