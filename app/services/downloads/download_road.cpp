/*
 * Runs one download over the video candidates of an analysis and ends in a DownloadOutcome or a
 * thrown DownloadBatchFailure. A DownloadRoad first takes over still-present videos that an
 * earlier run completed; if none applies, it tries the candidates best first. For each candidate
 * the direct command runs under the attempt runner, refreshes of the analysis may replace the
 * candidate, and one relay phase may follow. The budget, the refresh count and the latest
 * refreshed analysis are shared by all candidates of the download, so a refresh or spent time on
 * one candidate limits the next.
 */
#include "app/services/downloads/download_road.h"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>
#include <variant>

#include "app/domain/text.h"
#include "app/services/downloads/quality_policy.h"
#include "app/transfers/transfer_failure.h"

namespace kovra::detail {
namespace {

using transfers::TransferCommand;
using transfers::TransferFailure;
using transfers::TransferFailureKind;
using transfers::TransferResult;

// A candidate ends with a published file or with the kind of its failure.
using CandidateEnd = std::variant<TransferResult, TransferFailureKind>;

// Points into the given analysis, so the pointer lives only as long as that analysis; nullptr when
// no video has the id.
const VideoCandidate* find_video(const AnalysisResult& result, const std::string& candidate_id) {
  const auto& videos = result.videos();
  const auto found = std::find_if(videos.begin(), videos.end(),
                                  [&](const VideoCandidate& video) { return video.candidate_id() == candidate_id; });
  return found == videos.end() ? nullptr : &*found;
}

// The error_code overload turns a missing or unreadable path into false instead of an exception.
bool names_regular_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

class DownloadRoad {
 public:
  DownloadRoad(const DownloadMachinery& machinery, const AnalysisResult& result, const DownloadOptions& options)
      : machinery_(machinery), result_(result), options_(options) {}

  // Only UNAVAILABLE and INTEGRITY move on to the next candidate; any other kind ends the download
  // at once. With three candidates ending UNAVAILABLE, INTEGRITY, UNAVAILABLE, the next-candidate
  // status is reported twice and UNAVAILABLE is thrown.
  DownloadOutcome run() {
    // Must run first: a restored video sets selected_video_id_, which skips every transfer below.
    restore();
    const std::string stem = text::strip_white_space(options_.filename_stem);
    checkpoint_stem_ = options_.task_id + "_video";
    publication_stem_ = stem.empty() ? checkpoint_stem_ : stem;

    // Checked after restore, which can complete nothing without videos, so this failure always
    // carries zero completions.
    if (result_.videos().empty()) {
      throw DownloadBatchFailure(TransferFailureKind::UNAVAILABLE, {.completed_count = 0, .failed_count = 1});
    }
    // Even a restored video goes through finish, so the task's partial files are still discarded.
    if (!selected_video_id_.empty()) return finish();

    const std::vector<VideoCandidate> ordered = order_video_candidates(result_.videos());
    for (std::size_t index = 0; index < ordered.size(); ++index) {
      const CandidateEnd end = try_candidate(ordered[index]);
      if (const auto* published = std::get_if<TransferResult>(&end)) {
        publish(ordered[index], *published);
        return finish();
      }
      const TransferFailureKind kind = std::get<TransferFailureKind>(end);
      if (kind != TransferFailureKind::UNAVAILABLE && kind != TransferFailureKind::INTEGRITY) fail(kind);
      failures_.push_back(kind);
      if (index + 1 < ordered.size()) report_status(NEXT_CANDIDATE_STATUS);
    }
    // Every loop pass either returns, throws or appends a kind, and the ordered list is non-empty
    // here, so failures_ holds at least one entry.
    fail(failures_.back());
  }

 private:
  // Videos of this analysis that an earlier run published and that are
  // still there.
  void restore() {
    // A duplicate id in the options keeps its last path. The selected video is the first one in
    // analysis order that has a completion, not the first one completed.
    std::set<std::string> video_ids;
    for (const VideoCandidate& video : result_.videos()) video_ids.insert(video.candidate_id());
    for (const auto& [candidate_id, path] : options_.completed_resources) {
      if (video_ids.contains(candidate_id) && names_regular_file(path)) complete(candidate_id, path);
    }
    for (const VideoCandidate& video : result_.videos()) {
      if (completed_path(video.candidate_id())) {
        selected_video_id_ = video.candidate_id();
        break;
      }
    }
  }

  CandidateEnd try_candidate(const VideoCandidate& candidate) {
    // Every refresh hands out new transfer handles for the whole analysis,
    // so a later candidate takes its handle from the latest refresh; one
    // that the refreshed analysis no longer holds is gone.
    if (latest_refresh_) {
      const VideoCandidate* current = find_video(*latest_refresh_, candidate.candidate_id());
      if (!current) return TransferFailureKind::UNAVAILABLE;
      active_.emplace(*current);
    } else {
      active_.emplace(candidate);
    }
    // Cleared so that a relay never names the grant binding of an earlier candidate.
    direct_binding_.clear();
    // A relay is possible only for an original-quality candidate, when the commands can relay and
    // source refresh is allowed; a refresh can only narrow this.
    bool relay_eligible = active_->is_original() && machinery_.commands.can_relay() && options_.allow_source_refresh;

    while (true) {
      std::optional<TransferFailure> caught;
      try {
        // The attempt runner retries the direct command under the download-wide budget;
        // direct_phase tells it that a relay may still follow.
        return machinery_.attempts.run([this] { return direct_command(); }, budget_,
                                       attempt_options({.direct_phase = relay_eligible}));
      } catch (const TransferFailure& failure) {
        caught.emplace(failure);
      }
      // An expired source that may not be refreshed ends the candidate as an authorization
      // failure.
      if (caught->source_expired && !options_.allow_source_refresh) return TransferFailureKind::AUTHORIZATION;
      const bool refreshable = caught->kind == TransferFailureKind::AUTHORIZATION || caught->source_expired ||
                               (relay_eligible && caught->media_reason);
      // With MAX_REFRESHES at 2, an original candidate whose direct fetch keeps failing with a
      // media reason is refreshed and retried twice; the third failure falls through to the relay
      // below.
      if (refreshable && can_refresh()) {
        std::optional<AnalysisResult> updated;
        try {
          updated.emplace(refreshed_result());
        } catch (const TransferFailure& failure) {
          // A failed refresh ends the candidate with its kind, for example UNSAFE for a foreign
          // request id or TRANSIENT for a spent budget.
          return failure.kind;
        }
        const VideoCandidate* replacement = find_video(*updated, candidate.candidate_id());
        if (!replacement) return TransferFailureKind::UNAVAILABLE;
        active_.emplace(*replacement);
        relay_eligible = relay_eligible && replacement->is_original();
        continue;
      }
      if (relay_eligible && caught->media_reason) {
        relay_reason_ = *caught->media_reason;
        break;
      }
      return caught->kind;
    }

    // The relay runs once; its failure kind ends the candidate with no further refresh.
    report_status(RELAY_RECOVERY_STATUS);
    try {
      return machinery_.attempts.run([this] { return relay_command(); }, budget_,
                                     attempt_options({.relay_phase = true}));
    } catch (const TransferFailure& failure) {
      return failure.kind;
    }
  }

  AttemptOptions attempt_options(AttemptOptions phase) const {
    phase.pause_event = options_.pause_event;
    phase.cancel_event = options_.cancel_event;
    phase.preserve_partial_event = options_.preserve_partial_event;
    phase.retry_scheduled = options_.retry_scheduled;
    return phase;
  }

  bool can_refresh() const {
    // The limit counts accepted refreshes of the whole download, so an earlier candidate can use
    // up a later one's refreshes.
    return refresh_count_ < MAX_REFRESHES && (options_.refresh_analysis || options_.refresh_analysis_with_budget);
  }

  // Hashing the candidate id gives each candidate its own direct partial file under the task's
  // checkpoint stem.
  std::string candidate_fingerprint() const { return sha256_hex(active_->candidate_id()); }
  std::string direct_partial_stem() const { return checkpoint_stem_ + "_" + candidate_fingerprint(); }

  // The command values both factories share.
  TransferCommand command_values() const {
    TransferCommand values;
    values.output_dir = options_.output_dir;
    values.filename_stem = publication_stem_;
    values.kind = "video";
    values.expected_size = active_->size_bytes();
    values.candidate_fingerprint = candidate_fingerprint();
    values.pause_event = options_.pause_event;
    values.cancel_event = options_.cancel_event;
    values.preserve_partial_event = options_.preserve_partial_event;
    values.progress = options_.progress;
    return values;
  }

  TransferCommand direct_command() {
    TransferCommand values = command_values();
    values.checkpoint_stem = direct_partial_stem();
    // The legacy stem is the task stem without a fingerprint.
    values.legacy_checkpoint_stem = checkpoint_stem_;
    TransferCommand command = machinery_.commands.direct(result_.request_id(), active_->candidate_id(),
                                                         active_->transfer_handle(), std::move(values));
    // Kept for relay_command, whose partial name and grant both depend on the latest direct
    // binding.
    direct_binding_ = command.source_binding;
    return command;
  }

  // The relay partial is named after the direct source it continues, and may
  // take over the direct partial.
  TransferCommand relay_command() const {
    // A different direct binding yields a different relay identity, so a relay partial is never
    // resumed against another source.
    const std::string relay_identity = sha256_hex(candidate_fingerprint() + ":" + direct_binding_ + ":relay_original");
    TransferCommand values = command_values();
    values.checkpoint_stem = checkpoint_stem_ + "_" + relay_identity;
    values.cross_mode_checkpoint_stem = direct_partial_stem();
    values.max_bytes = RELAY_MAX_BYTES;
    return machinery_.commands.relay(result_.request_id(), active_->candidate_id(), active_->transfer_handle(),
                                     relay_reason_, direct_binding_, std::move(values));
  }

  void wait_for_control() {
    machinery_.waits.wait_for_control(options_.pause_event, options_.cancel_event, &budget_,
                                      options_.preserve_partial_event);
  }

  // Throws TRANSIENT with preserve_partial once the no-progress window is spent.
  double check_budget() { return machinery_.clock.check(budget_); }

  // A new analysis of the same request, under the download's budget, with
  // confirmed maintenance during it left out of the budget.
  AnalysisResult refreshed_result() {
    // Pause and cancel are honoured and the budget checked both before and after the wait for the
    // analysis.
    wait_for_control();
    check_budget();
    // The factory is stored too, so a pause during the refresh can open its own clock.
    if (options_.maintenance_clock) {
      budget_.maintenance_clock = options_.maintenance_clock();
      budget_.maintenance_clock_factory = options_.maintenance_clock;
    }
    std::optional<AnalysisResult> refreshed;
    try {
      if (options_.refresh_analysis_with_budget) {
        refreshed.emplace(options_.refresh_analysis_with_budget([this] { return check_budget(); },
                                                                [this] { wait_for_control(); }));
      } else {
        refreshed.emplace(options_.refresh_analysis());
      }
    } catch (...) {
      end_refresh_clock();
      throw;
    }
    end_refresh_clock();
    wait_for_control();
    check_budget();
    // A result for another request is refused before it is counted or kept.
    if (refreshed->request_id() != result_.request_id()) {
      throw TransferFailure(TransferFailureKind::UNSAFE);
    }
    // Later candidates take their handles from this analysis.
    refresh_count_ += 1;
    latest_refresh_ = refreshed;
    return *refreshed;
  }

  void end_refresh_clock() {
    // Moving the running clock's reading into excluded_seconds before dropping the clock keeps the
    // budget reading continuous instead of jumping back.
    budget_.excluded_seconds += BudgetClock::maintenance_exclusion(budget_);
    budget_.maintenance_clock = nullptr;
    budget_.maintenance_clock_factory = nullptr;
  }

  void report_status(std::string_view status) const {
    if (options_.recovery_status) options_.recovery_status(std::string(status));
  }

  // Keeps ids unique and in first-completion order; a repeated id replaces its path in place.
  void complete(const std::string& candidate_id, const std::filesystem::path& path) {
    const auto found = std::find_if(completed_.begin(), completed_.end(),
                                    [&](const auto& entry) { return entry.first == candidate_id; });
    if (found == completed_.end()) {
      completed_.emplace_back(candidate_id, path);
    } else {
      found->second = path;
    }
  }

  const std::filesystem::path* completed_path(const std::string& candidate_id) const {
    for (const auto& entry : completed_) {
      if (entry.first == candidate_id) return &entry.second;
    }
    return nullptr;
  }

  void publish(const VideoCandidate& candidate, const TransferResult& published) {
    complete(candidate.candidate_id(), published.path);
    selected_video_id_ = candidate.candidate_id();
    // The total is always 1, since a download publishes one video.
    if (options_.resource_completed) options_.resource_completed(static_cast<std::int64_t>(completed_.size()), 1);
  }

  std::vector<std::filesystem::path> paths() const {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : completed_) paths.push_back(entry.second);
    return paths;
  }

  // The task's partial files go once a video is published; a failure to
  // remove them never costs the outcome.
  DownloadOutcome finish() {
    // Only these two errors are swallowed; any other exception from the discard escapes finish.
    try {
      machinery_.discard_partial(options_.output_dir, options_.task_id);
    } catch (const PartialDiscardUnsupported&) {
    } catch (const std::system_error&) {
    }
    return DownloadOutcome{.paths = paths(), .selected_video_id = selected_video_id_, .completed_resources = completed_};
  }

  // The completed count includes restored videos; exactly one video is counted as failed.
  [[noreturn]] void fail(TransferFailureKind kind) const {
    throw DownloadBatchFailure(kind, {.completed_count = static_cast<std::int64_t>(completed_.size()),
                                      .failed_count = 1,
                                      .completed_resources = completed_,
                                      .selected_video_id = selected_video_id_});
  }

  // Held by reference: the caller's machinery, analysis and options must outlive the road.
  const DownloadMachinery& machinery_;
  const AnalysisResult& result_;
  const DownloadOptions& options_;

  CompletedResources completed_;
  std::string selected_video_id_;
  std::vector<TransferFailureKind> failures_;
  std::string publication_stem_;
  std::string checkpoint_stem_;
  int refresh_count_ = 0;
  RecoveryBudget budget_;
  std::optional<AnalysisResult> latest_refresh_;

  // The candidate being tried: its current version (a refresh replaces it),
  // the binding of its latest direct grant and why its direct fetch failed.
  std::optional<VideoCandidate> active_;
  std::string direct_binding_;
  // Meaningful only once a direct failure with a media reason has set it before the relay.
  MediaFailureReason relay_reason_ = MediaFailureReason::NETWORK;
};

}  // namespace

// A fresh road per call: nothing carries over between downloads except what the options'
// completed_resources hand in.
DownloadOutcome run_download_road(const DownloadMachinery& machinery, const AnalysisResult& result,
                                  const DownloadOptions& options) {
  return DownloadRoad(machinery, result, options).run();
}

}  // namespace kovra::detail
