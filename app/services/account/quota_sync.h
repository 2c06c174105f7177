#pragma once
// Timing of the quota sync after the daily reset: the window arms a timer for
// the reset instant plus a random stagger, retries a sync that met a network
// failure every 300 s while at least 300 s of the 1200 s after the reset
// remain, and makes at most 3 attempts. Pure functions, any thread.

#include <cstdint>

#include "app/domain/datetime.h"

namespace kovra {

inline constexpr double QUOTA_SYNC_STAGGER_MIN_SECONDS = 15.0;
inline constexpr double QUOTA_SYNC_STAGGER_MAX_SECONDS = 180.0;
inline constexpr std::int64_t QUOTA_SYNC_HEARTBEAT_WINDOW_SECONDS = 1200;
inline constexpr std::int64_t QUOTA_SYNC_HEARTBEAT_INTERVAL_MS = 300000;
inline constexpr int QUOTA_SYNC_MAX_ATTEMPTS = 3;
// Every delay fits a Qt timer's signed 32-bit interval.
inline constexpr std::int64_t MAX_QT_TIMER_MS = 2147000000;

// Drawn uniformly from the stagger bounds.
double random_quota_sync_jitter_seconds();

// Milliseconds from `server_time` until `resets_at` (at least 0) plus the
// stagger, rounded up and capped. InvalidValue for a time without an offset
// ("quota synchronization times must be timezone-aware") or a stagger that is
// negative or not finite ("quota synchronization jitter must be non-negative").
std::int64_t quota_sync_delay_ms(const DateTime& server_time, const DateTime& resets_at, double jitter_seconds);

// Milliseconds from `server_time` until the end of the retry window that
// begins at `resets_at` (at least 0), rounded up and capped.
std::int64_t quota_sync_window_remaining_ms(const DateTime& server_time, const DateTime& resets_at);

}  // namespace kovra
