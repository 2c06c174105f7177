#pragma once
// Shared pieces of the download orchestration tests: a hand-moved clock
// whose sleep advances it, a transfer engine that plays a script, and
// builders of candidates, analyses and grants.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/domain/datetime.h"
#include "app/domain/errors.h"
#include "app/domain/resource.h"
#include "app/services/downloads/download_manager.h"
#include "app/transfers/transfer_failure.h"
#include "tests/support/account_samples.h"

namespace kovra::testing {

using transfers::ControlEvent;
using transfers::TransferCommand;
using transfers::TransferFailure;
using transfers::TransferFailureFlags;
using transfers::TransferFailureKind;
using transfers::TransferResult;

inline const DateTime GRANT_EXPIRY(2026, 9, 1, 12, 0, 0, 0, 0);
inline constexpr const char* REQUEST_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Monotonic time that only the test and the injected sleep move.
struct FakeTime {
  double now = 1000.0;
  std::vector<double> sleeps;
  // Runs after each sleep has advanced the clock (to set events mid-wait).
  std::function<void(double seconds)> during_sleep;

  MonotonicClock clock() {
    return [this] { return now; };
  }
  SleepFunction sleep() {
    return [this](double seconds) {
      sleeps.push_back(seconds);
      now += seconds;
      if (during_sleep) during_sleep(seconds);
    };
  }
};

// An engine that records each command and answers it with the next step of
// its script; a transfer beyond the script fails the test.
class ScriptedEngine final : public DownloadTransferEngine {
 public:
  using Step = std::function<TransferResult(const TransferCommand&)>;

  ScriptedEngine& then(Step step) {
    steps_.push_back(std::move(step));
    return *this;
  }
  // The same step `times` times.
  ScriptedEngine& repeat(int times, const Step& step) {
    for (int i = 0; i < times; ++i) steps_.push_back(step);
    return *this;
  }

  TransferResult transfer(const TransferCommand& command) override {
    commands.push_back(command);
    if (steps_.empty()) {
      ADD_FAILURE() << "a transfer beyond the script";
      throw std::logic_error("unscripted transfer");
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    return step(command);
  }


  std::vector<TransferCommand> commands;

 private:
  std::deque<Step> steps_;
};

inline ScriptedEngine::Step fails(TransferFailureKind kind, TransferFailureFlags flags = {}) {
  return [kind, flags](const TransferCommand&) -> TransferResult { throw TransferFailure(kind, flags); };
}

inline ScriptedEngine::Step publishes(std::string path) {
  return [path](const TransferCommand& command) {
    return TransferResult{.path = command.output_dir / path, .bytes_written = 10};
  };
}

// Reports progress up to `bytes` (after `offset` already on disk), then
// fails with `kind`.
inline ScriptedEngine::Step progresses_then_fails(std::int64_t offset, std::int64_t bytes, TransferFailureKind kind,
                                                  TransferFailureFlags flags = {}) {
  return [=](const TransferCommand& command) -> TransferResult {
    if (command.checkpoint_observed) command.checkpoint_observed(offset);
    if (command.progress) command.progress(bytes, 1000);
    if (command.control) command.control();
    throw TransferFailure(kind, flags);
  };
}

struct VideoTraits {
  bool original = false;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t bitrate = 0;
  std::int64_t size = 0;
  std::string label;
  std::int64_t order = 0;
  std::string handle;
};

inline VideoCandidate video(const std::string& id, const VideoTraits& traits = {}) {
  return VideoCandidate({.candidate_id = id,
                         .transfer_handle = TransferTicket(traits.handle.empty() ? "handle-" + id : traits.handle),
                         .quality_label = traits.label,
                         .is_original = traits.original,
                         .width = traits.width,
                         .height = traits.height,
                         .bitrate_bps = traits.bitrate,
                         .size_bytes = traits.size,
                         .source_order = traits.order});
}

// An analysis of `videos`; with none, an analysis of one image.
inline AnalysisResult analysis(std::vector<VideoCandidate> videos, const std::string& request_id = REQUEST_ID) {
  std::vector<ImageCandidate> images;
  if (videos.empty()) {
    images.push_back(ImageCandidate({.candidate_id = "i", .transfer_handle = TransferTicket("h"), .ordinal = 0}));
  }
  const MediaKind kind = videos.empty() ? MediaKind::IMAGE : MediaKind::VIDEO;
  return AnalysisResult({.request_id = request_id,
                         .analysis_receipt = AnalysisReceipt("receipt"),
                         .kind = kind,
                         .videos = std::move(videos),
                         .images = std::move(images),
                         .ticket_expires_at = GRANT_EXPIRY,
                         .quota = no_quota(),
                         .display_quota = no_quota(),
                         .permanent_quota = no_quota()});
}

inline std::string media_url(const std::string& candidate_id) { return "https://media.example/v/" + candidate_id; }

inline RelayGrant relay_grant(const std::string& binding, const std::string& token = "relay-token") {
  return RelayGrant({.target_url = std::string(RELAY_TARGET_URL),
                     .expires_at = GRANT_EXPIRY,
                     .relay_token = RelayToken(token),
                     .source_binding = binding});
}

// Resolvers that grant every request (at media_url of the candidate, and a
// relay grant bound to that address) and keep a log of what was asked.
struct GrantLog {
  struct Exchange {
    std::string request_id;
    std::string candidate_id;
    std::string handle;
    std::optional<MediaFailureReason> reason;  // relay exchanges
  };
  std::vector<Exchange> exchanges;
  // Raised by the next exchanges, in order, before granting.
  std::deque<std::function<void()>> refusals;

  void refuse_next(ErrorCode code) {
    refusals.push_back([code] { throw ClientError(code); });
  }

  ResolveTransfer resolver() {
    return [this](const std::string& request_id, const std::string& candidate_id, const TransferTicket& handle) {
      exchanges.push_back({request_id, candidate_id, std::string(handle.reveal()), std::nullopt});
      refuse_if_scripted();
      return TransferGrant(media_url(candidate_id), GRANT_EXPIRY);
    };
  }
  ResolveRelay relay_resolver() {
    return [this](const std::string& request_id, const std::string& candidate_id, const TransferTicket& handle,
                  MediaFailureReason reason) {
      exchanges.push_back({request_id, candidate_id, std::string(handle.reveal()), reason});
      refuse_if_scripted();
      return relay_grant(sha256_hex(media_url(candidate_id)));
    };
  }

 private:
  void refuse_if_scripted() {
    if (refusals.empty()) return;
    auto refusal = std::move(refusals.front());
    refusals.pop_front();
    refusal();
  }
};

// Runs `call` and returns the TransferFailure it raised (a test failure when none).
inline std::optional<TransferFailure> failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const TransferFailure& failure) {
    return failure;
  }
  ADD_FAILURE() << "no transfer failure";
  return std::nullopt;
}

}  // namespace kovra::testing
