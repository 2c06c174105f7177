#pragma once
// The tasks of tests/storage/fixtures/local_history_v1.json, a history the
// store wrote before the protector key was kept for the process: task i of
// FIXTURE_TASKS (in file order) is fixture_task(i), its link sealed with the
// AES-GCM protector under HISTORY_LINK_LABEL and the key
// fixture_history_key(). Every field is one that reads back as written, so
// loading and saving the file unchanged gives the same bytes.

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/domain/bytes.h"
#include "app/domain/datetime.h"
#include "app/models/task_state.h"

namespace kovra::testing {

inline constexpr int FIXTURE_TASKS = 300;

inline SecureBytes fixture_history_key() {
  SecureBytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<std::uint8_t>(0x41 + 3 * i);
  return key;
}

// Every 17th task has no link.
inline std::string fixture_link(int i) {
  if (i % 17 == 0) return {};
  return "https://v.example.cn/share/" + std::to_string(i) + "?from=历史&n=" + std::to_string(i * 7919 % 1000);
}

inline DownloadTask fixture_task(int i) {
  char id[32];
  std::snprintf(id, sizeof id, "fixture-%03d", i);
  DownloadTaskFields fields;
  fields.id = id;
  fields.title = i % 5 == 0 ? "AI智能素材 " + std::to_string(i) : "素材「" + std::to_string(i) + "」的标题";
  fields.output_dir = "/home/user/RororIzDownloads/批次" + std::to_string(i / 50);
  fields.media = {.video_count = 1 + i % 3, .image_count = 0};
  fields.submitted_link = fixture_link(i);
  fields.quality_label = i % 2 == 0 ? "原画" : "高清";
  fields.created_at = DateTime(2025, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60);
  fields.updated_at = DateTime(2025, 1 + i % 12, 1 + i % 28, (i + 1) % 24, (i * 3) % 60, (i * 11) % 60);
  fields.submission_time_known = i % 11 != 0;
  fields.can_retry = false;
  if (i % 4 != 0) {
    char fingerprint[65];
    std::snprintf(fingerprint, sizeof fingerprint, "%064x", 0x5eed0000 + i);
    fields.source_fingerprint = fingerprint;
  }
  switch (i % 6) {
    case 0:
    case 1:
    case 2:
      fields.stage = TaskStage::COMPLETED;
      fields.status = TaskStatus::COMPLETED;
      fields.progress = 100;
      fields.total_bytes = static_cast<std::int64_t>(i) * 1048576 + 17;
      fields.downloaded_files = {"视频_" + std::to_string(i) + ".mp4"};
      if (i % 9 == 0) fields.downloaded_files.push_back("封面_" + std::to_string(i) + ".jpg");
      break;
    case 3:
      fields.stage = TaskStage::ANALYZING;
      fields.status = TaskStatus::FAILED;
      fields.error_code = i % 2 == 0 ? "NETWORK_UNSTABLE" : "INTERRUPTED";
      break;
    case 4:
      fields.stage = TaskStage::DOWNLOADING;
      fields.status = TaskStatus::CANCELLED;
      fields.progress = i % 100;
      break;
    default:
      fields.stage = TaskStage::DOWNLOADING;
      fields.status = TaskStatus::PAUSED;
      fields.progress = i % 90;
      fields.total_bytes = 4096;
      break;
  }
  return DownloadTask(std::move(fields));
}

}  // namespace kovra::testing
