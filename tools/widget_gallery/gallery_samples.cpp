/*
 * Builds the named sample tasks and accounts that the widget gallery renders. The private helper
 * task() fills the fields every task sample shares: a fixed output folder, a one-item media
 * summary, a submitted link, fixed creation and update times and a two-entry timeline. It then
 * sets the given status, stage and progress. sample_tasks() takes such a base for each case and
 * adds the fields that case needs, and sample_accounts() builds its states through a small lambda.
 * Callers index both lists by position, so the order of entries matters.
 */
#include "tools/widget_gallery/gallery_samples.h"

namespace kovra::gallery {
namespace {

// Fixed times and timeline texts keep every task picture the same from run to run; only id, title,
// status, stage and progress vary per call.
DownloadTask task(const std::string& id, const std::string& title, TaskStatus status, TaskStage stage,
                  int progress) {
  DownloadTask sample({.id = id,
                       .title = title,
                       .output_dir = "/home/demo/RororIzDownloads",
                       .media = MediaSummary{1, 0},
                       .submitted_link = "https://v.douyin.com/iRNBho6u/",
                       .created_at = DateTime(2025, 3, 7, 9, 5, 3),
                       .updated_at = DateTime(2025, 3, 7, 9, 6, 40)});
  // The timeline is assigned, not appended, so each sample starts from these two entries and later
  // push_back calls extend them.
  sample.timeline = {{"09:05:03", "正在读取素材"}, {"09:05:05", "AI 正在识别素材内容"}};
  sample.status = status;
  sample.stage = stage;
  sample.progress = progress;
  return sample;
}

}  // namespace

std::vector<std::pair<std::string, DownloadTask>> sample_tasks() {
  std::vector<std::pair<std::string, DownloadTask>> samples;

  // Progress 0 is the queued case: it has no byte counts, texts or extra timeline entries.
  samples.emplace_back("queued", task("3f1c0a9e-1d2b-4c3d-8e4f-5a6b7c8d9e01", "AI智能素材 01", TaskStatus::QUEUED,
                                      TaskStage::READING, 0));

  DownloadTask downloading = task("7b2d1e0f-2c3d-4e5f-9a0b-1c2d3e4f5a02", "AI智能素材 02", TaskStatus::ACTIVE,
                                  TaskStage::DOWNLOADING, 45);
  // The byte total and the three texts are set independently of each other and of progress 45;
  // nothing here derives the texts from total_bytes.
  downloading.total_bytes = 48'200'000;
  downloading.downloaded_text = "21.7 MB / 48.2 MB";
  downloading.speed_text = "3.4 MB/s";
  downloading.eta_text = "剩余 8 秒";
  downloading.timeline.push_back({"09:05:20", "正在下载原画视频"});
  samples.emplace_back("downloading", downloading);

  DownloadTask waiting = task("9c3e2f1a-3d4e-4f5a-8b1c-2d3e4f5a6b03", "AI智能素材 03", TaskStatus::ACTIVE,
                              TaskStage::ANALYZING, 12);
  // The waiting case differs from a plain analyzing task only by these two fields: active status,
  // analyzing stage, 12 percent progress and an 18-second wait.
  waiting.analysis_waiting = true;
  waiting.analysis_wait_seconds = 18;
  samples.emplace_back("waiting", waiting);

  samples.emplace_back("paused", task("a14f3a2b-4e5f-4a6b-9c2d-3e4f5a6b7c04", "AI智能素材 04", TaskStatus::PAUSED,
                                      TaskStage::DOWNLOADING, 63));

  DownloadTask failed = task("b25a4b3c-5f6a-4b7c-8d3e-4f5a6b7c8d05", "AI智能素材 05", TaskStatus::FAILED,
                             TaskStage::ANALYZING, 30);
  failed.error_code = "NETWORK_UNSTABLE";
  failed.error_message = "网络连接不稳定，请检查网络后重试";
  failed.diagnostic_id = "diag-20250307-0001";
  // The last timeline entry reuses error_message, so the timeline and the error text stay
  // identical.
  failed.timeline.push_back({"09:06:12", failed.error_message});
  samples.emplace_back("failed-retry", failed);

  DownloadTask unsupported = task("c36b5c4d-6a7b-4c8d-9e4f-5a6b7c8d9e06", "AI智能素材 06", TaskStatus::FAILED,
                                  TaskStage::RECOGNIZING, 10);
  unsupported.error_code = "MATERIAL_UNSUPPORTED";
  unsupported.error_message = "暂不支持该素材，请更换分享链接";
  samples.emplace_back("failed-unsupported", unsupported);

  DownloadTask completed = task("d47c6d5e-7b8c-4d9e-8f5a-6b7c8d9e0f07", "AI智能素材 07", TaskStatus::COMPLETED,
                                TaskStage::COMPLETED, 100);
  completed.total_bytes = 48'200'000;
  // One very long first name beside five short ones, six files in all, so a picture shows long and
  // short names together.
  completed.downloaded_files = {"春日街拍原画合集_第一集_超长文件名示例_用于检查中间省略效果.mp4", "2.mp4",
                                "3.mp4",  "4.mp4", "5.mp4", "6.mp4"};
  completed.timeline.push_back({"09:07:02", "下载完成"});
  samples.emplace_back("completed", completed);

  samples.emplace_back("cancelled", task("e58d7e6f-8c9d-4e0f-9a6b-7c8d9e0f1a08", "AI智能素材 08",
                                         TaskStatus::CANCELLED, TaskStage::MATCHING, 20));

  // The title and the error message carry HTML-like tags, so the pictures show how the widgets
  // display such text.
  DownloadTask markup = task("f69e8f7a-9d0e-4f1a-8b7c-8d9e0f1a2b09", "<img src=file:///etc/passwd>",
                             TaskStatus::FAILED, TaskStage::DOWNLOADING, 70);
  markup.error_code = "LOCAL_STORAGE_ERROR";
  markup.error_message = "<b>本地保存失败</b>：磁盘空间不足或目录不可写，请检查保存目录后继续下载";
  // This replaces the MediaSummary{1, 0} that the helper sets for every other sample.
  markup.media = MediaSummary{1, 8};
  samples.emplace_back("markup-title", markup);
  return samples;
}

// Index 1 must stay the subscriber entry, because the gallery's compact header picks
// sample_accounts()[1].
std::vector<std::pair<std::string, AccountState>> sample_accounts() {
  // The lambda takes the expiry text before the counts, although the designated initializer sets
  // expires_text last; callers must follow the lambda's parameter order. The optional is
  // std::nullopt only for the disabled account.
  const auto state = [](AccountMode mode, EntitlementMode entitlement, std::string email, std::string expires,
                        std::int64_t remaining, std::int64_t limit, std::optional<std::int64_t> permanent) {
    return AccountState({.mode = mode,
                         .entitlement_mode = entitlement,
                         .email = std::move(email),
                         .remaining = remaining,
                         .limit = limit,
                         .permanent_remaining = permanent,
                         .expires_text = std::move(expires)});
  };
  // The signed-out entry comes from AccountState::signed_out() rather than the lambda, so its
  // field values are whatever that factory sets.
  return {
      {"signed-out", AccountState::signed_out()},
      {"subscriber", state(AccountMode::SUBSCRIBER, EntitlementMode::SUBSCRIBER, "creator.studio@example.com",
                           "订阅有效期至 2026-01-01", 88, 100, 50)},
      {"free", state(AccountMode::FREE, EntitlementMode::FREE, "trial@example.com", "", 3, 5, 0)},
      {"exhausted", state(AccountMode::EXHAUSTED, EntitlementMode::SUBSCRIBER, "busy.user@example.com",
                          "今日 AI 分析额度已用完", 0, 100, 12)},
      {"cloud-error", state(AccountMode::CLOUD_ERROR, EntitlementMode::SUBSCRIBER, "creator.studio@example.com",
                            "", 88, 100, 50)},
      {"disabled", state(AccountMode::ACCOUNT_DISABLED, EntitlementMode::NONE, "", "", 0, 0, std::nullopt)},
  };
}

}  // namespace kovra::gallery
