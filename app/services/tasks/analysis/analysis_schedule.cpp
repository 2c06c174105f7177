/*
 * Implements the service-wide pacing record. record_response sorts each answer into one of three
 * cases. Announced maintenance pushes next_at out and adds to the confirmed maintenance. A
 * retryable error grows the spacing and counts against the recovery budget. Any other answer
 * resets recovery and halves the spacing towards the base. plan_wait and ready_to_send check the
 * budget before they answer.
 */
#include "app/services/tasks/analysis/analysis_schedule.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "app/domain/value_errors.h"
#include "app/services/tasks/analysis/maintenance_stopwatch.h"
#include "app/services/tasks/analysis/retry_policy.h"

namespace kovra {

namespace {

constexpr double DEFAULT_SPACING_SECONDS = 2.0;
constexpr double MAX_RECOVERY_TIMEOUT_SECONDS = 600.0;
constexpr double MAX_SPACING_SECONDS = 60.0;
constexpr double SPACING_GROWTH = 1.5;
// Server hints that stretch an ordinary retry: 1 to 60 s with one of these reasons.
constexpr std::int64_t MAX_RETRY_HINT_SECONDS = 60;
// An announced maintenance: 1 to 360 s.
constexpr std::int64_t MAX_MAINTENANCE_HINT_SECONDS = 360;

double normalized_spacing(double seconds) {
  if (!std::isfinite(seconds)) return DEFAULT_SPACING_SECONDS;
  return std::max(0.0, seconds);
}

// NaN fails the isfinite test, so it is rejected rather than slipping past both comparisons.
double checked_timeout(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0.0 || seconds > MAX_RECOVERY_TIMEOUT_SECONDS) {
    throw InvalidValue("analysis recovery timeout must be between 0 and 600");
  }
  return seconds;
}

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One generator is shared by every schedule that uses the default. It is seeded once from
// random_device and guarded by a mutex because RandomUnit may be called from several threads.
double shared_random_unit() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  static std::uniform_real_distribution<double> distribution(0.0, 1.0);
  const std::lock_guard lock(mutex);
  return distribution(generator);
}

// The delay an ordinary retryable failure asks for before the spacing is
// taken into account.
double step_delay(const ClientError& error, std::span<const double> delays, int index, bool managed, int retry_index) {
  const auto size = static_cast<int>(delays.size());
  // Beyond the table the step is 30 s for the first index past it, then 60 s; e.g. with three
  // delays, index 3 gives 30 and index 4 gives 60.
  double step = index < size ? delays[static_cast<std::size_t>(index)] : (index == size ? 30.0 : 60.0);
  // Without a budget, a caller's own retry index past the table switches to the batch cooldown
  // instead.
  if (!managed && retry_index >= size) step = BATCH_RECOVERY_COOLDOWN_SECONDS;
  const auto& hint = error.retry_after_seconds();
  const auto& reason = error.scheduling_reason();
  if (hint && *hint >= 1 && *hint <= MAX_RETRY_HINT_SECONDS && reason &&
      (*reason == "capacity" || *reason == "recovering")) {
    step = std::max(step, static_cast<double>(*hint));
  }
  // A server policy's retry-after acts as a floor whatever the reason, and without the 60 s hint
  // cap.
  if (error.policy()) step = std::max(step, static_cast<double>(error.policy()->retry_after_seconds()));
  return step;
}

}  // namespace

AnalysisSchedule::AnalysisSchedule(AnalysisScheduleSettings settings)
    : base_spacing_(normalized_spacing(settings.base_spacing_seconds)),
      recovery_timeout_(checked_timeout(settings.recovery_timeout_seconds)),
      clock_(settings.clock ? std::move(settings.clock) : RecoveryClock(steady_seconds)),
      random_unit_(settings.random_unit ? std::move(settings.random_unit) : RandomUnit(shared_random_unit)) {
  state_.spacing = base_spacing_;
}

double AnalysisSchedule::read_clock() const {
  const double reading = clock_();
  if (!std::isfinite(reading)) throw InvalidValue("analysis recovery clock must be finite");
  return reading;
}

double AnalysisSchedule::now() const { return read_clock(); }

double AnalysisSchedule::jittered_delay(double base) const { return jittered_retry_delay(base, random_unit_); }

bool AnalysisSchedule::is_maintenance(const ClientError* error) {
  // An error that carries a server policy is never treated as maintenance.
  if (error == nullptr || error->policy()) return false;
  if (error->code() != ErrorCode::ANALYSIS_BUSY) return false;
  if (error->scheduling_reason() != "maintenance") return false;
  const auto& hint = error->retry_after_seconds();
  return hint && *hint >= 1 && *hint <= MAX_MAINTENANCE_HINT_SECONDS;
}

void AnalysisSchedule::record_response(const ClientError* error, int retry_index,
                                       std::optional<double> request_started_at) {
  const double now = read_clock();
  if (is_maintenance(error)) {
    const double delay = jittered_delay(static_cast<double>(*error->retry_after_seconds()));
    const std::lock_guard lock(lock_);
    double elapsed = confirmed_maintenance_at(state_, now);
    // The flight of the request after the previous window ended was
    // maintenance too.
    const double started = request_started_at.value_or(now);
    // e.g. the previous window ended at 100, the request was sent at 95 and answered at 110: the
    // flight from 100 to 110 adds 10 s.
    elapsed += std::max(0.0, now - std::max(started, state_.maintenance_until));
    state_.next_at = std::max(state_.next_at, now + delay);
    state_.maintenance_elapsed_seconds = elapsed;
    // elapsed already holds the old window's confirmed part, so starting the new window at now
    // loses none of it.
    state_.maintenance_started_at = now;
    state_.maintenance_until = state_.next_at;
    if (state_.probe) state_.probe->set_maintenance_response_at(now);
    // A code left by an earlier error is kept. ANALYSIS_BUSY is stored only when no code is set,
    // so that waits show a countdown.
    if (!state_.recovery_code) state_.recovery_code = ErrorCode::ANALYSIS_BUSY;
    return;
  }

  double delay_base = 0.0;
  const bool managed = budget_on();
  {
    const std::lock_guard lock(lock_);
    const auto delays = error ? base_retry_delays(error->code()) : std::span<const double>();
    if (delays.empty()) {
      // Nothing to retry automatically: the service is not recovering, and
      // the gap shrinks back towards the base.
      reset_analysis_recovery(state_);
      // e.g. base 2 and spacing 12: successive answers give 6, then 3, then 2, where it stays.
      state_.spacing = std::max(base_spacing_, state_.spacing / 2.0);
      state_.next_at = std::max(state_.next_at, now + state_.spacing);
      return;
    }
    // With the budget on, the schedule's failure count picks the step; without it, the caller's
    // retry index does.
    const int index = managed ? state_.recovery_failures : retry_index;
    const double step = step_delay(*error, delays, index, managed, retry_index);
    // e.g. base 2 and spacing 8: successive retryable errors give 12, 18, 27, 40.5, then 60 at the
    // cap.
    state_.spacing = std::min(MAX_SPACING_SECONDS, std::max(base_spacing_, state_.spacing * SPACING_GROWTH));
    delay_base = std::max(step, state_.spacing);
  }
  const double delay = jittered_delay(delay_base);
  const std::lock_guard lock(lock_);
  state_.next_at = std::max(state_.next_at, now + delay);
  count_recovery_failure(state_, error->code(), now, recovery_timeout_);
}

AnalysisWaitPlan AnalysisSchedule::plan_wait() {
  const std::lock_guard lock(lock_);
  // check_recovery takes the same recursive mutex again, and it raises before any plan is made
  // once the budget is spent.
  check_recovery();
  const double now = read_clock();
  AnalysisWaitPlan plan;
  plan.delay = std::max(0.0, state_.next_at - now);
  plan.maintenance = state_.maintenance_until > now;
  if (state_.recovery_deadline && !plan.maintenance) {
    // The wait ends no later than the budget's deadline.
    plan.delay = std::min(plan.delay, std::max(0.0, *state_.recovery_deadline - budget_time_at(state_, now)));
  }
  if (plan.delay > 0.0 && state_.recovery_code) {
    // The count runs to next_at even when the deadline cut the delay, and is at least 1, so 0.2 s
    // left shows 1.
    plan.seconds_to_show = std::max(1, static_cast<int>(std::ceil(state_.next_at - now)));
  }
  return plan;
}

bool AnalysisSchedule::ready_to_send() {
  const std::lock_guard lock(lock_);
  check_recovery();
  return state_.next_at <= read_clock();
}

bool AnalysisSchedule::in_maintenance() const {
  const double now = read_clock();
  const std::lock_guard lock(lock_);
  return state_.maintenance_until > now;
}

double AnalysisSchedule::seconds_until_next() const {
  const std::lock_guard lock(lock_);
  return std::max(0.0, state_.next_at - read_clock());
}

void AnalysisSchedule::attach_probe(double started_at) {
  const std::lock_guard lock(lock_);
  state_.probe = std::make_shared<MaintenanceProbe>(started_at);
}

void AnalysisSchedule::finish_probe() {
  const std::lock_guard lock(lock_);
  // set_finished marks the probe object itself; resetting the pointer only detaches it from the
  // schedule.
  if (state_.probe) state_.probe->set_finished();
  state_.probe.reset();
}

double AnalysisSchedule::maintenance_elapsed(std::optional<double> now) const {
  const double at = now ? *now : read_clock();
  const std::lock_guard lock(lock_);
  return confirmed_maintenance_at(state_, at);
}

void AnalysisSchedule::check_recovery() {
  const std::lock_guard lock(lock_);
  // Passing a lambda lets check_analysis_recovery skip reading the clock when a probe is in flight
  // or no budget runs.
  check_analysis_recovery(state_, recovery_timeout_, [this] { return read_clock(); });
}

void AnalysisSchedule::reset_recovery(bool preserve_cooldown) {
  const std::lock_guard lock(lock_);
  reset_analysis_recovery(state_, preserve_cooldown);
}

bool AnalysisSchedule::recovery_exhausted() const {
  const std::lock_guard lock(lock_);
  return state_.recovery_exhausted;
}

void AnalysisSchedule::rearm_spent_budget() {
  const std::lock_guard lock(lock_);
  // Only a spent budget is reset; a budget still running keeps its deadline and failure count.
  if (state_.recovery_exhausted) reset_analysis_recovery(state_, /*preserve_cooldown=*/true);
}

MaintenanceClock AnalysisSchedule::new_maintenance_clock() {
  // shared_from_this throws std::bad_weak_ptr when no shared_ptr owns the schedule.
  auto self = shared_from_this();
  auto watch = std::make_shared<MaintenanceStopwatch>();
  {
    const std::lock_guard lock(lock_);
    *watch = start_maintenance_stopwatch(state_, read_clock());
  }
  auto elapsed = [self, watch] {
    const std::lock_guard lock(self->lock_);
    // Once the stopwatch is closed the clock is not read, and 0.0 is passed instead.
    const double now = watch->closed ? 0.0 : self->read_clock();
    return maintenance_stopwatch_elapsed(*watch, self->state_, now);
  };
  auto close = [self, watch] {
    const std::lock_guard lock(self->lock_);
    const double now = watch->closed ? 0.0 : self->read_clock();
    return close_maintenance_stopwatch(*watch, self->state_, now);
  };
  return MaintenanceClock(std::move(elapsed), std::move(close));
}

AnalysisScheduleState AnalysisSchedule::snapshot() const {
  const std::lock_guard lock(lock_);
  // A copy of the state: the probe pointer in it is shared with the live state.
  return state_;
}

}  // namespace kovra
