#include "tools/road/download_road.h"

#include <exception>
#include <optional>

#include "app/platform/crypto.h"
#include "app/domain/errors.h"
#include "app/domain/text.h"
#include "app/models/task_state.h"
#include "tools/road/progress_line.h"
#include "tools/road/road_text.h"
#include "tools/road/video_choice.h"

namespace kovra::road {
namespace {

using transfers::TransferCommand;
using transfers::TransferFailure;
using transfers::TransferResult;

// The stem of a video whose analysis has no title.
constexpr std::string_view UNTITLED_STEM = "Kovra 视频";

// Ties a partial file to the candidate it was fetched for, so that a partial
// of another video under the same title is never continued.
std::string candidate_fingerprint(const VideoCandidate& video) {
  const Bytes digest = crypto::sha256(video.candidate_id());
  return text::lower_hex(digest.data(), digest.size());
}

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
      analysis.emplace(components_.session->analyze(task.id, device_digest(), link, KOVRA_ROAD_CLIENT_VERSION));
      task.title = analysis->title();
      task.media.video_count = static_cast<int>(analysis->videos().size());
      task.media.image_count = static_cast<int>(analysis->images().size());
      out_ << "  标题：" << printable(analysis->title().empty() ? "（无标题）" : analysis->title()) << "\n";

      const VideoCandidate* chosen = choose_video(analysis->videos());
      show_candidates(*analysis, chosen);
      if (!chosen) throw ClientError(ErrorCode::MATERIAL_UNSUPPORTED);
      task.quality_label = chosen->quality_label();
      task.total_bytes = chosen->size_bytes();
      task.filename_stem = filename_stem(analysis->title());

      show_stage(task, TaskStage::DELIVERING);
      const TransferGrant grant =
          components_.session->exchange_transfer(task.id, chosen->candidate_id(), chosen->transfer_handle());

      show_stage(task, TaskStage::DOWNLOADING);
      progress.emplace(out_, terminal_);
      const TransferResult result = components_.engine->transfer(command_for(task, *chosen, grant, *progress));
      progress->finish();
      task.downloaded_files = {result.path.filename().string()};
      task.set_stage(TaskStage::COMPLETED);
      out_ << "  已保存" << (result.resumed ? "（续传完成）" : "") << "：" << printable(result.path.string()) << "\n";
      return true;
    } catch (const ClientError& error) {
      fail(task, progress, client_error_text(error), std::string(to_text(error.code())));
    } catch (const TransferFailure& failure) {
      fail(task, progress, transfer_failure_text(failure), std::string(to_text(failure.kind)));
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

  void show_stage(DownloadTask& task, TaskStage stage) {
    task.set_stage(stage);
    out_ << "  " << task.stage_text() << "…" << std::endl;
  }

  void show_candidates(const AnalysisResult& analysis, const VideoCandidate* chosen) {
    out_ << "  候选视频：" << (analysis.videos().empty() ? "无" : std::to_string(analysis.videos().size()) + " 个");
    if (!analysis.images().empty()) out_ << "（另有 " << analysis.images().size() << " 张图片，不下载）";
    out_ << "\n";
    for (const VideoCandidate& video : analysis.videos()) {
      out_ << "    " << (&video == chosen ? "▶ " : "  ") << candidate_text(video)
           << (&video == chosen ? "  ← 选用" : "") << "\n";
    }
  }

  TransferCommand command_for(DownloadTask& task, const VideoCandidate& video, const TransferGrant& grant,
                              ProgressLine& progress) const {
    return TransferCommand{
        .source_url = grant.target_url(),
        .output_dir = task.output_dir,
        .filename_stem = task.filename_stem,
        .kind = "video",
        .expected_size = video.size_bytes(),
        .candidate_fingerprint = candidate_fingerprint(video),
        .progress =
            [&task, &progress](std::int64_t downloaded, std::int64_t total) {
              if (total > 0) task.progress = static_cast<int>(downloaded * 100 / total);
              progress.update(downloaded, total);
            },
        .checkpoint_observed = [&progress](std::int64_t offset) { progress.start_from(offset); },
    };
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
