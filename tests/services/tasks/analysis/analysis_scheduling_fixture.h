#pragma once
// What the analysis scheduling tests share: a hand-moved recovery clock with
// waits that move it instead of sleeping, a scripted analysis gateway that
// can hold calls at a gate and measures how many are in flight, and a task
// run that stands in for the task service's side of one worker run.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/error_policy.h"
#include "app/domain/errors.h"
#include "app/models/task_state.h"
#include "app/services/tasks/analysis/analysis_scheduler.h"
#include "app/services/tasks/task_interruptions.h"
#include "tests/services/tasks/analysis/analysis_call_script.h"
#include "tests/support/account_samples.h"
#include "tests/support/gate.h"

namespace kovra::testing {

inline const MachineDigest SCHEDULING_DIGEST(std::string(64, 'a'));
inline const std::string SCHEDULING_VERSION = "V2.3";

// A recovery clock that only moves when a test or a wait moves it.
class ManualClock {
 public:
  explicit ManualClock(double start = 1000.0) : now_(start) {}
  double now() const {
    const std::lock_guard lock(mutex_);
    return now_;
  }
  void advance(double seconds) {
    const std::lock_guard lock(mutex_);
    now_ += seconds;
  }
  void set(double at) {
    const std::lock_guard lock(mutex_);
    now_ = at;
  }
  RecoveryClock reader() {
    return [this] { return now(); };
  }
  // A wait that moves the clock by its length and answers the event at
  // once; with `real_ms`, it also waits that long for real, so that threads
  // blocked on each other take turns without spinning.
  EventWait waiter(int real_ms = 0) {
    return [this, real_ms](const transfers::ControlEvent& event, double seconds) {
      if (event.is_set()) return true;
      advance(std::max(0.0, seconds));
      return event.wait_for(std::chrono::milliseconds(real_ms));
    };
  }

 private:
  mutable std::mutex mutex_;
  double now_;
};

// An analysis of `request_id` with one video candidate, or none.
inline AnalysisResult analysis_of(const std::string& request_id, bool with_video = true) {
  std::vector<VideoCandidate> videos;
  std::vector<ImageCandidate> images;
  if (with_video) {
    videos.emplace_back(VideoCandidate::Fields{.candidate_id = "v1",
                                               .transfer_handle = TransferTicket("handle-v1"),
                                               .quality_label = "原画",
                                               .is_original = true,
                                               .width = 1080,
                                               .height = 1920,
                                               .bitrate_bps = 1000,
                                               .size_bytes = 4096,
                                               .source_order = 0});
  } else {
    images.emplace_back(ImageCandidate::Fields{
        .candidate_id = "i1", .transfer_handle = TransferTicket("handle-i1"), .ordinal = 0, .size_bytes = 1});
  }
  return AnalysisResult({.request_id = request_id,
                         .analysis_receipt = AnalysisReceipt("receipt-" + request_id),
                         .kind = with_video ? MediaKind::VIDEO : MediaKind::IMAGE,
                         .videos = std::move(videos),
                         .images = std::move(images),
                         .ticket_expires_at = DateTime(2026, 9, 1, 3, 0, 0, 0, 0),
                         .quota = no_quota(),
                         .display_quota = no_quota(),
                         .permanent_quota = no_quota()});
}

// A server policy for `code` on the request `request_id` (a version-4 UUID);
// its reason is unknown, so the error shows the code's own message.
inline ErrorPolicy server_policy(ErrorCode code, const std::string& request_id, const std::string& action,
                                 int max_attempts, int retry_after_seconds = 0) {
  const bool quota = code == ErrorCode::DAILY_QUOTA_EXHAUSTED;
  const std::string category = code == ErrorCode::ANALYSIS_BUSY ? "capacity" : (quota ? "quota" : "network");
  return parse_error_policy(Json{{"version", 1},
                                 {"category", category},
                                 {"reason", "UNLISTED_REASON"},
                                 {"diagnostic_id", request_id},
                                 {"action", action},
                                 {"retry_after_seconds", retry_after_seconds},
                                 {"max_attempts", max_attempts},
                                 {"message", "云端繁忙，请稍候"}},
                            code, request_id);
}

inline ClientError maintenance_error(int seconds) {
  return ClientError(ErrorCode::ANALYSIS_BUSY,
                     {.retry_after_seconds = seconds, .scheduling_reason = std::string("maintenance")});
}

// An analysis gateway that answers from a script: each call takes the next
// scripted step (which may raise, hold at a gate or move the clock), and
// answers a one-video analysis of the request when the step returns.
class ScriptedAnalysis final : public AnalysisGateway {
 public:
  using Step = std::function<void()>;
  using Call = AnalysisCallScript<Step>::Call;

  ~ScriptedAnalysis() override { open_all_gates(); }

  void then(Step step) { script_.then(std::move(step)); }
  void then_fail(const ClientError& error, int times = 1) {
    for (int i = 0; i < times; ++i) then([error] { throw error; });
  }
  // The next call waits at the returned gate, then runs `after`.
  std::shared_ptr<Gate> then_hold(Step after = {}) {
    auto gate = script_.new_gate();
    then([gate, after] {
      gate->pass();
      if (after) after();
    });
    return gate;
  }
  // What calls that find no scripted step run (nothing when empty).
  void otherwise(Step step) { script_.otherwise(std::move(step)); }
  // Calls that find no step answer without videos when this is false.
  void answer_videos(bool with_video) { with_video_ = with_video; }
  void open_all_gates() { script_.open_all_gates(); }

  std::vector<Call> calls(const std::string& operation = "") const { return script_.calls(operation); }
  int max_in_flight() const { return script_.max_in_flight(); }

  AnalysisResult analyze(const std::string& request_id, const MachineDigest& digest, const std::string& material,
                         const std::string& client_version, const SessionCredential*) override {
    EXPECT_EQ(digest, SCHEDULING_DIGEST);
    EXPECT_EQ(client_version, SCHEDULING_VERSION);
    return answer({"analyze", request_id, material});
  }
  AnalysisResult resume(const std::string& request_id, const MachineDigest&, const TransferTicket& ticket,
                        const std::string&, const SessionCredential*) override {
    return answer({"resume", request_id, ticket.reveal()});
  }
  TransferGrant exchange_transfer(const std::string&, const std::string&, const TransferTicket&, const MachineDigest&,
                                  const SessionCredential*) override {
    throw ClientError(ErrorCode::INTERNAL_ERROR);
  }
  AnalysisRelease release(const std::string& request_id, const MachineDigest&, const AnalysisReceipt& receipt,
                          const SessionCredential*) override {
    script_.record({"release", request_id, receipt.reveal()});
    return AnalysisRelease(
        {.released = true, .quota = no_quota(), .display_quota = no_quota(), .permanent_quota = no_quota()});
  }

 private:
  AnalysisResult answer(Call call) {
    return script_.take_step(std::move(call), [this](const Step& step, const std::string& request_id) {
      if (step) step();
      return analysis_of(request_id, with_video_.load());
    });
  }

  AnalysisCallScript<Step> script_;
  std::atomic<bool> with_video_{true};
};

// The task service's side of one worker run: the task record under a
// service lock, the run's control events and batch turn, and what the
// scheduler reported and handed back.
class TaskRunDouble {
 public:
  explicit TaskRunDouble(std::string id)
      : task_(DownloadTaskFields{.id = std::move(id), .title = "AI智能素材 01", .status = TaskStatus::ACTIVE}) {}

  AnalysisRun run() {
    AnalysisRun run;
    run.task = &task_;
    run.batch = &batch;
    run.pause_event = &pause_event;
    run.cancel_event = &cancel_event;
    run.with_service_lock = [this](const std::function<void()>& body) {
      const std::lock_guard lock(lock_);
      body();
    };
    run.raise_if_work_inactive = [this] {
      const std::lock_guard lock(lock_);
      if (superseded_) throw detail::SupersededWork();
      if (cancel_event.is_set() || task_.status == TaskStatus::CANCELLED || !task_.is_active()) {
        throw detail::Cancelled();
      }
    };
    run.commit_allowed = [this] {
      const std::lock_guard lock(lock_);
      return !superseded_ && task_.is_active() && !cancel_event.is_set();
    };
    run.emit = [this] {
      const std::lock_guard lock(lock_);
      reports_.push_back(task_);
    };
    run.release_analysis = [this](const AnalysisResult& result) {
      {
        const std::lock_guard lock(lock_);
        released_.push_back(result.request_id());
      }
      if (hand_back) hand_back(result);
    };
    return run;
  }

  const std::string& id() const { return task_.id; }
  DownloadTask task() const {
    const std::lock_guard lock(lock_);
    return task_;
  }
  std::vector<DownloadTask> reports() const {
    const std::lock_guard lock(lock_);
    return reports_;
  }
  std::vector<std::string> released() const {
    const std::lock_guard lock(lock_);
    return released_;
  }
  void cancel() {
    const std::lock_guard lock(lock_);
    task_.status = TaskStatus::CANCELLED;
    cancel_event.set();
  }
  void supersede() {
    const std::lock_guard lock(lock_);
    superseded_ = true;
  }

  BatchTurn batch;
  // What the service does with a handed-back analysis besides noting it.
  std::function<void(const AnalysisResult&)> hand_back;
  transfers::ControlEvent pause_event;
  transfers::ControlEvent cancel_event;

 private:
  mutable std::recursive_mutex lock_;
  DownloadTask task_;
  bool superseded_ = false;
  std::vector<DownloadTask> reports_;
  std::vector<std::string> released_;
};

// The outcome of a road as a word: "ok", the ClientError's code, or the
// control-flow exception's name.
inline std::string outcome_of(const std::function<void()>& road) {
  try {
    road();
    return "ok";
  } catch (const ClientError& error) {
    return std::string(to_text(error.code()));
  } catch (const detail::Cancelled&) {
    return "cancelled";
  } catch (const detail::SupersededWork&) {
    return "superseded";
  } catch (const detail::AnalysisPaused&) {
    return "paused";
  }
}

}  // namespace kovra::testing
