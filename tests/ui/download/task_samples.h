/*
 * Gives the task views' tests a ready task and a way to see which requests a view emits.
 * sample_task fills in the id, title, output folder, status and stage. record_requests hooks seven
 * request signals of a row or list view into a log that lives exactly as long as the view.
 */
#pragma once
// Task records for the task views' tests.

#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "app/models/task_state.h"

namespace kovra::test {

inline DownloadTask sample_task(const std::string& id, TaskStatus status = TaskStatus::QUEUED,
                                TaskStage stage = TaskStage::READING) {
  DownloadTask task({.id = id, .title = "AI智能素材 01", .output_dir = "/data/out"});
  task.status = status;
  task.stage = stage;
  // Each sample starts with a media summary of one video, so tests that need a different count
  // overwrite it.
  task.media = MediaSummary{1, 0};
  return task;
}

// Records every request signal of a row or of the list as "signal:id".
template <typename View>
QStringList* record_requests(View* view) {
  auto* log = new QStringList;
  // The log is freed with the view, so the caller must neither delete it nor read it once the view
  // is gone.
  QObject::connect(view, &QObject::destroyed, [log] { delete log; });
  const auto hook = [&](auto signal, const char* name) {
    QObject::connect(view, signal, view, [log, name](const QString& id) { *log << QString::fromLatin1(name) + ':' + id; });
  };
  hook(&View::details_requested, "details");
  hook(&View::play_requested, "play");
  hook(&View::open_location_requested, "open");
  hook(&View::pause_requested, "pause");
  hook(&View::resume_requested, "resume");
  hook(&View::retry_requested, "retry");
  hook(&View::cancel_requested, "cancel");
  return log;
}

}  // namespace kovra::test
