/*
 * Computes when quota is next synchronized after a reset: the delay until the reset plus a random
 * stagger, and how much of the heartbeat window after the reset is left. Both functions require
 * timezone-aware times and round up to whole milliseconds, capped at MAX_QT_TIMER_MS.
 */
#include "app/services/account/quota_sync.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "app/domain/value_errors.h"

namespace kovra {
namespace {

void require_offsets(const DateTime& a, const DateTime& b) {
  if (!a.has_offset() || !b.has_offset()) throw InvalidValue("quota synchronization times must be timezone-aware");
}

std::int64_t capped_ceiling_ms(double seconds) {
  // The cap is applied in double before the cast, so a far-off reset cannot overflow the integer.
  const double ms = std::ceil(seconds * 1000.0);
  return static_cast<std::int64_t>(std::min(static_cast<double>(MAX_QT_TIMER_MS), ms));
}

double seconds_between(const DateTime& from, const DateTime& to) {
  return static_cast<double>(to.unix_us() - from.unix_us()) / 1e6;
}

}  // namespace

double random_quota_sync_jitter_seconds() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_real_distribution<double> stagger(QUOTA_SYNC_STAGGER_MIN_SECONDS, QUOTA_SYNC_STAGGER_MAX_SECONDS);
  return stagger(generator);
}

std::int64_t quota_sync_delay_ms(const DateTime& server_time, const DateTime& resets_at, double jitter_seconds) {
  require_offsets(server_time, resets_at);
  if (!std::isfinite(jitter_seconds) || jitter_seconds < 0) {
    throw InvalidValue("quota synchronization jitter must be non-negative");
  }
  const double until_reset = std::max(0.0, seconds_between(server_time, resets_at));
  // Example: a reset 90 s ahead with jitter 0.25 gives 90250 ms; a reset already past leaves only
  // the jitter.
  return capped_ceiling_ms(until_reset + jitter_seconds);
}

std::int64_t quota_sync_window_remaining_ms(const DateTime& server_time, const DateTime& resets_at) {
  require_offsets(server_time, resets_at);
  // The time until the reset is not clamped before the window is added, so a past reset uses up
  // part of the window; the result is zero once the window has closed.
  const double left =
      seconds_between(server_time, resets_at) + static_cast<double>(QUOTA_SYNC_HEARTBEAT_WINDOW_SECONDS);
  return capped_ceiling_ms(std::max(0.0, left));
}

}  // namespace kovra
