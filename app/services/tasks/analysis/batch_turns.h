#pragma once
// Batch request turns: the tasks of one submission send their first analysis
// requests in submission order, each after the task before it has finished
// its first request (or dropped out of the batch), and a quota or entitlement
// refusal met by any task of the batch stops the rest of it.
//
// The task service owns one BatchTurn per task (the batch part of its
// runtime record), links the tasks of a submission with link_batch and
// detaches a task with clear(); the analysis scheduler waits for and hands on
// the turns. Each object's lock is innermost: nothing is called and no other
// lock is taken while it is held.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/domain/errors.h"
#include "app/transfers/control_event.h"

namespace kovra {

// The codes that stop a whole batch.
bool stops_batch(ErrorCode code);

// The quota stop shared by the tasks of one batch. Once stopped it stays
// stopped with its first code.
class BatchControl {
 public:
  // Stops the batch with `code` when it is a batch-stopping code.
  void stop_on_quota(ErrorCode code);
  std::optional<ErrorCode> stop_code() const;

 private:
  mutable std::mutex mutex_;
  std::optional<ErrorCode> stop_code_;
};

class BatchTurn {
 public:
  BatchTurn() = default;
  BatchTurn(const BatchTurn&) = delete;
  BatchTurn& operator=(const BatchTurn&) = delete;

  // Places the task in a batch: it waits for `predecessor` (none for the
  // first task) and sets `own` when it hands on its turn.
  void join(std::shared_ptr<transfers::ControlEvent> predecessor, std::shared_ptr<transfers::ControlEvent> own,
            std::shared_ptr<BatchControl> control);
  // Gives a task without a batch a quota stop of its own (a task started alone).
  void ensure_control();

  // The request road has passed this task's turn.
  bool request_started() const;
  void mark_request_started();
  bool response_released() const;

  // Hands the turn on to the next task of the batch; a second call does
  // nothing. Safe from any thread, with or without the service lock.
  void release();
  // Detaches the task from its batch: hands its turn on first, then resets
  // every batch field, so its next start makes it a batch of one.
  void clear();

  // Stops the task's batch when `code` is a batch-stopping code.
  void stop_on_quota(ErrorCode code);
  // Raises ClientError(stop code), built from the code alone, once the
  // task's batch is stopped.
  void raise_if_quota_stopped() const;

  std::shared_ptr<const transfers::ControlEvent> predecessor() const;
  std::shared_ptr<BatchControl> control() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<transfers::ControlEvent> predecessor_;
  std::shared_ptr<transfers::ControlEvent> response_event_;
  std::shared_ptr<BatchControl> control_;
  bool request_started_ = false;
  bool response_released_ = false;
};

// Links the given tasks, in order, into one batch with fresh response events
// and one new quota stop (what the task service's start of a submission does).
void link_batch(const std::vector<BatchTurn*>& turns);

// Waits on `event` for at most `seconds`; answers whether the event is set.
using EventWait = std::function<bool(const transfers::ControlEvent& event, double seconds)>;

// What the turn wait checks after every poll that timed out.
struct BatchTurnChecks {
  std::function<void()> raise_if_cancelled;      // detail::Cancelled
  std::function<void()> raise_if_work_inactive;  // detail::SupersededWork or detail::Cancelled
  std::function<bool()> paused;                  // then detail::AnalysisPaused
};

// Returns once the task before this one has handed on its turn (at once for
// the first task of a batch or a task on its own). Polls every 0.05 s through
// `poll` and, after a poll that timed out, raises on a cancellation, a stale
// run, a stopped batch (ClientError) or a pause.
void wait_for_batch_request_turn(const BatchTurn& turn, const BatchTurnChecks& checks, const EventWait& poll);

}  // namespace kovra
