#include "tools/road/download_road.h"

#include <exception>
#include <optional>

#include <memory>

#include "app/domain/errors.h"
#include "app/domain/text.h"
#include "app/models/task_state.h"
#include "app/services/quality_policy.h"
#include "tools/road/progress_line.h"
#include "tools/road/road_text.h"

namespace kovra::road {
namespace {

// The stem of a video whose analysis has no title.
constexpr std::string_view UNTITLED_STEM = "Kovra 视频";

std::string filename_stem(const std::string& title) {
  const std::string stem = text::strip_white_space(title);
  return stem.empty() ? std::string(UNTITLED_STEM) : stem;
}

class LinkRoad {
 public:
  LinkRoad(const RoadComponents& components, const std::filesystem::path& output_dir, std::ostream& out, bool terminal)
      : components_(components), output_dir_(output_dir), out_(out), terminal_(terminal) {}

  // True when the link's video was published.
  bool run(const std::string& link) {
    // The task id is also the analysis request id, as in the program.
    DownloadTask task({.id = text::new_uuid4(), .output_dir = output_dir_, .submitted_link = link});
    std::optional<AnalysisResult> analysis;
    std::optional<ProgressLine> progress;
    try {
      show_stage(task, TaskStage::ANALYZING);
      analysis.emplace(analyse(task, link));
      task.title = analysis->title();
      task.media.video_count = static_cast<int>(analysis->videos().size());
      task.media.image_count = static_cast<int>(analysis->images().size());
      out_ << "  标题：" << printable(analysis->title().empty() ? "（无标题）" : analysis->title()) << "\n";

      const std::vector<VideoCandidate> ordered = order_video_candidates(analysis->videos());
      show_candidates(*analysis, ordered);
      if (ordered.empty()) throw ClientError(ErrorCode::MATERIAL_UNSUPPORTED);
      task.quality_label = ordered.front().quality_label();
      task.total_bytes = ordered.front().size_bytes();
      task.filename_stem = filename_stem(analysis->title());

      show_stage(task, TaskStage::DOWNLOADING);
      progress.emplace(out_, terminal_);
      const DownloadOutcome outcome =
          components_.downloads->download(*analysis, download_options(task, link, *progress));
      progress->finish();
      task.downloaded_files = {outcome.paths.front().filename().string()};
      task.set_stage(TaskStage::COMPLETED);
      for (const VideoCandidate& video : ordered) {
        if (video.candidate_id() == outcome.selected_video_id) out_ << "  已选用：" << candidate_text(video) << "\n";
      }
      out_ << "  已保存：" << printable(outcome.paths.front().string()) << "\n";
      return true;
    } catch (const ClientError& error) {
      fail(task, progress, client_error_text(error), std::string(to_text(error.code())));
    } catch (const DownloadBatchFailure& failure) {
      fail(task, progress, download_failure_text(failure.kind), std::string(to_text(failure.kind)));
    } catch (const std::exception&) {
      // Anything unforeseen is reported as the program reports it to the user.
      const ClientError internal(ErrorCode::INTERNAL_ERROR);
      fail(task, progress, client_error_text(internal), std::string(to_text(internal.code())));
    }
    if (analysis) give_back(*analysis);
    return false;
  }

 private:
  static MachineDigest device_digest() { return development_device_digest(); }

  AnalysisResult analyse(const DownloadTask& task, const std::string& link) const {
    return components_.session->analyze(task.id, device_digest(), link, KOVRA_ROAD_CLIENT_VERSION);
  }

  void show_stage(DownloadTask& task, TaskStage stage) {
    task.set_stage(stage);
    out_ << "  " << task.stage_text() << "…" << std::endl;
  }

  // The candidates in the order the download tries them.
  void show_candidates(const AnalysisResult& analysis, const std::vector<VideoCandidate>& ordered) {
    out_ << "  候选视频：" << (ordered.empty() ? "无" : std::to_string(ordered.size()) + " 个，按优先顺序");
    if (!analysis.images().empty()) out_ << "（另有 " << analysis.images().size() << " 张图片，不下载）";
    out_ << "\n";
    for (std::size_t i = 0; i < ordered.size(); ++i) {
      out_ << "    " << i + 1 << ". " << candidate_text(ordered[i]) << "\n";
    }
  }

  // The download as the program's worker runs it: a refresh analyses the
  // same request again, and the road's retry and recovery steps are shown
  // between progress lines.
  DownloadOptions download_options(DownloadTask& task, const std::string& link, ProgressLine& progress) {
    // After a restart the first report is the new baseline, so that bytes
    // already on disk do not count toward the speed.
    auto restarted = std::make_shared<bool>(true);
    const auto announce = [this, &progress, restarted](const std::string& line) {
      progress.interrupt();
      out_ << "  " << line << std::endl;
      *restarted = true;
    };
    DownloadOptions options{.output_dir = task.output_dir, .task_id = task.id, .filename_stem = task.filename_stem};
    options.progress = [&task, &progress, restarted](std::int64_t downloaded, std::int64_t total) {
      if (*restarted) {
        progress.start_from(downloaded);
        *restarted = false;
      }
      if (total > 0) task.progress = static_cast<int>(downloaded * 100 / total);
      progress.update(downloaded, total);
    };
    options.retry_scheduled = [announce](std::int64_t next_attempt, std::int64_t, double delay) {
      announce(retry_text(next_attempt, delay) + "…");
    };
    options.recovery_status = [announce](const std::string& status) { announce(status + "…"); };
    options.refresh_analysis = [this, &task, link, announce] {
      announce("下载授权已失效，正在重新解析…");
      return analyse(task, link);
    };
    options.allow_source_refresh = true;
    return options;
  }

  void fail(DownloadTask& task, std::optional<ProgressLine>& progress, const std::string& message,
            const std::string& code) {
    if (progress) progress->interrupt();
    task.set_failed(message, code);
    out_ << "  失败：" << message << std::endl;
  }

  // This run will not use the analysis again: handing it back refunds its
  // quota. A failed release changes nothing of the link's outcome.
  void give_back(const AnalysisResult& analysis) {
    try {
      const AnalysisRelease release =
          components_.session->release(analysis.request_id(), device_digest(), analysis.analysis_receipt());
      if (release.released()) out_ << "  已退还本次分析额度（" << quota_text(release.display_quota()) << "）\n";
    } catch (const ClientError& error) {
      out_ << "  未能退还本次分析额度：" << client_error_text(error) << "\n";
    }
  }

  const RoadComponents& components_;
  const std::filesystem::path& output_dir_;
  std::ostream& out_;
  bool terminal_;
};

void show_account(const AccountSnapshot& account, std::ostream& out) {
  out << "登录成功：" << printable(account.display_email()) << " · " << quota_text(account.quota()) << "\n";
  out << "  订阅：" << entitlement_text(account.entitlement()) << "\n";
  out << "  永久额度：";
  if (account.permanent_quota().scope() == QuotaScope::NONE) {
    out << "无\n";
  } else {
    out << account.permanent_quota().remaining() << "/" << account.permanent_quota().limit() << "\n";
  }
}

}  // namespace

int run_download_road(const RoadComponents& components, const RoadRequest& request, std::ostream& out, bool terminal) {
  out << "保存目录：" << printable(request.output_dir.string()) << "\n";
  try {
    show_account(components.session->login(request.email, request.password), out);
  } catch (const ClientError& error) {
    out << "登录失败：" << client_error_text(error) << std::endl;
    return 1;
  }

  LinkRoad road(components, request.output_dir, out, terminal);
  std::size_t published = 0;
  for (std::size_t i = 0; i < request.links.size(); ++i) {
    out << "\n[" << i + 1 << "/" << request.links.size() << "] " << printable(request.links[i]) << std::endl;
    if (road.run(request.links[i])) ++published;
  }

  out << "\n";
  try {
    const AccountSnapshot account = components.session->refresh_account();
    out << "剩余额度：" << quota_text(account.quota());
    if (account.permanent_quota().scope() != QuotaScope::NONE) out << " · " << quota_text(account.permanent_quota());
    out << "\n";
  } catch (const ClientError& error) {
    out << "无法刷新账号：" << client_error_text(error) << "\n";
  }
  try {
    components.session->logout();
    out << "已退出登录\n";
  } catch (const ClientError& error) {
    out << "退出登录失败：" << client_error_text(error) << "\n";
  }
  out << "完成：" << published << "/" << request.links.size() << " 个链接已下载" << std::endl;
  return published == request.links.size() ? 0 : 1;
}

}  // namespace kovra::road
