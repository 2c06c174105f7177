/*
 * Chains the tasks of one submission so that their first analysis requests go out in order and a
 * quota refusal stops the rest. link_batch gives each turn its own event, the previous turn's
 * event and one BatchControl shared by the whole submission. wait_for_batch_request_turn polls the
 * predecessor's event, and release sets the turn's own event once, unblocking the next turn. The
 * first stopping code stored in the control is raised to every turn sharing it.
 */
#include "app/services/tasks/analysis/batch_turns.h"

#include "app/services/tasks/task_interruptions.h"

namespace kovra {

namespace {

// Between polls, cancellation, staleness, a quota stop and a pause are checked.
constexpr double TURN_POLL_SECONDS = 0.05;

}  // namespace

bool stops_batch(ErrorCode code) {
  return code == ErrorCode::DAILY_QUOTA_EXHAUSTED || code == ErrorCode::ENTITLEMENT_REQUIRED;
}

void BatchControl::stop_on_quota(ErrorCode code) {
  if (!stops_batch(code)) return;
  const std::lock_guard lock(mutex_);
  // Only the first stopping code is kept; later ones are ignored.
  if (!stop_code_) stop_code_ = code;
}

std::optional<ErrorCode> BatchControl::stop_code() const {
  const std::lock_guard lock(mutex_);
  return stop_code_;
}

void BatchTurn::join(std::shared_ptr<transfers::ControlEvent> predecessor, std::shared_ptr<transfers::ControlEvent> own,
                     std::shared_ptr<BatchControl> control) {
  const std::lock_guard lock(mutex_);
  predecessor_ = std::move(predecessor);
  response_event_ = std::move(own);
  control_ = std::move(control);
  // Rejoining resets both flags, so the turn waits and hands on again in its new batch.
  request_started_ = false;
  response_released_ = false;
}

void BatchTurn::ensure_control() {
  const std::lock_guard lock(mutex_);
  if (!control_) control_ = std::make_shared<BatchControl>();
}

bool BatchTurn::request_started() const {
  const std::lock_guard lock(mutex_);
  return request_started_;
}

void BatchTurn::mark_request_started() {
  const std::lock_guard lock(mutex_);
  request_started_ = true;
}

bool BatchTurn::response_released() const {
  const std::lock_guard lock(mutex_);
  return response_released_;
}

void BatchTurn::release() {
  std::shared_ptr<transfers::ControlEvent> event;
  {
    const std::lock_guard lock(mutex_);
    // A second release does nothing; the event is set after the lock is let go.
    if (response_released_) return;
    response_released_ = true;
    event = response_event_;
  }
  if (event) event->set();
}

void BatchTurn::clear() {
  // Releases first, so that a successor waiting on this turn is not left blocked.
  release();
  const std::lock_guard lock(mutex_);
  predecessor_.reset();
  response_event_.reset();
  control_.reset();
  request_started_ = false;
  response_released_ = false;
}

void BatchTurn::stop_on_quota(ErrorCode code) {
  if (const auto batch = control()) batch->stop_on_quota(code);
}

void BatchTurn::raise_if_quota_stopped() const {
  const auto batch = control();
  if (!batch) return;
  if (const auto code = batch->stop_code()) throw ClientError(*code);
}

std::shared_ptr<const transfers::ControlEvent> BatchTurn::predecessor() const {
  const std::lock_guard lock(mutex_);
  return predecessor_;
}

std::shared_ptr<BatchControl> BatchTurn::control() const {
  const std::lock_guard lock(mutex_);
  return control_;
}

void link_batch(const std::vector<BatchTurn*>& turns) {
  const auto control = std::make_shared<BatchControl>();
  std::shared_ptr<transfers::ControlEvent> previous;
  for (BatchTurn* turn : turns) {
    auto own = std::make_shared<transfers::ControlEvent>();
    turn->join(previous, own, control);
    previous = std::move(own);
  }
}

void wait_for_batch_request_turn(const BatchTurn& turn, const BatchTurnChecks& checks, const EventWait& poll) {
  const auto predecessor = turn.predecessor();
  // The first turn of a batch, or a turn that was never linked, has no predecessor and goes at
  // once.
  if (!predecessor) return;
  while (!poll(*predecessor, TURN_POLL_SECONDS)) {
    checks.raise_if_cancelled();
    checks.raise_if_work_inactive();
    turn.raise_if_quota_stopped();
    if (checks.paused()) throw detail::AnalysisPaused();
  }
}

}  // namespace kovra
