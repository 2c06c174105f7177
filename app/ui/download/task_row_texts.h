#pragma once
// What one task row says about its task, chosen so that none of its texts
// contradicts another or the row's buttons: a stopped task never reads as
// running, an ended one never as retrying, the video count never as
// "waiting" while the stage line says the AI is at work, and a failed task
// that continues from its partial file shows the share already on disk.

#include <string>

#include "app/models/task_state.h"

namespace kovra {

// The stage or status line: a failed task's message (never claiming an
// action still under way: "网络连接不稳定，请稍后重试" in place of the network
// message that says a retry runs), "任务已取消" for a cancelled task,
// "下载已暂停" (or "处理已暂停" before the download) for a paused one that is
// not waiting for its analysis, and the task's stage text otherwise.
std::string row_status_text(const DownloadTask& task);

// The media summary with the size: before any video is counted,
// "视频识别中" while the AI works on a running task, "未识别到视频" only for
// a task whose analysis found no video (it failed with MATERIAL_UNSUPPORTED),
// and "等待识别" for every other task: nothing has analysed it yet, and
// whatever became of it (paused, cancelled, failed before its analysis came
// back, restored after a restart) its next run analyses it.
std::string row_summary_text(const DownloadTask& task);

// Whether a failed task's next run continues from the partial file it has
// on disk: it may be retried, its failure is the local files' and the size
// on disk is known.
bool continues_from_partial(const DownloadTask& task);

struct RowProgress {
  int value = 0;  // the bar, 0 to 100
  std::string text;
};

// The bar and the text beside it: a failed task shows 0 and "未完成" (its
// share and "未完成" when it continues from its partial file), a cancelled
// one 0 and "已取消", a completed one its progress and the size of its files
// when known ("100% · 3.2 GB", also when restored from the history); the
// others their progress and "N%", then the downloaded size, speed and
// remaining time, each after " · " (a paused task only its size: it neither
// moves nor retries).
RowProgress row_progress(const DownloadTask& task);

}  // namespace kovra
