/*
 * Checks the arithmetic of the quota sync timer: the delay until a quota reset plus a stagger, and
 * how much of the twenty-minute window after the reset is left. Both results are rounded up to
 * whole milliseconds and clamped to MAX_QT_TIMER_MS. Inputs without a UTC offset, and negative or
 * NaN staggers, are rejected with InvalidValue.
 */
#include "app/services/account/quota_sync.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/domain/value_errors.h"

namespace kovra {
namespace {

// 23:00 UTC, one hour before the next midnight; the trailing argument is the UTC offset in
// seconds.
const DateTime SERVER_TIME(2026, 5, 1, 23, 0, 0, 0, 0);

TEST(QuotaSyncTest, DelayIsTheTimeToTheResetPlusTheStaggerRoundedUp) {
  // 3600 s to midnight plus a 15 s stagger gives 3 615 000 ms.
  EXPECT_EQ(quota_sync_delay_ms(SERVER_TIME, DateTime(2026, 5, 2, 0, 0, 0, 0, 0), 15.0), 3615000);
  // 400 µs plus 15 s is 15 000.4 ms, which rounds up to 15 001 rather than down.
  EXPECT_EQ(quota_sync_delay_ms(SERVER_TIME, SERVER_TIME.plus_microseconds(400), 15.0), 15001);
  // A reset already past leaves the stagger alone.
  EXPECT_EQ(quota_sync_delay_ms(SERVER_TIME, DateTime(2026, 5, 1, 0, 0, 0, 0, 0), 180.0), 180000);
  // Offsets are honoured: 08:00 at +08:00 is midnight UTC.
  EXPECT_EQ(quota_sync_delay_ms(SERVER_TIME, DateTime(2026, 5, 2, 8, 0, 0, 0, 8 * 3600), 0.0), 3600000);
  // A reset about two months ahead would exceed the Qt timer limit, so the delay is clamped to it.
  EXPECT_EQ(quota_sync_delay_ms(SERVER_TIME, DateTime(2026, 7, 1, 0, 0, 0, 0, 0), 0.0), MAX_QT_TIMER_MS);
}

TEST(QuotaSyncTest, WindowEndsTwentyMinutesAfterTheReset) {
  const DateTime reset(2026, 5, 2, 0, 0, 0, 0, 0);
  // The window closes at 00:20, 80 minutes after 23:00, so 4 800 000 ms are left.
  EXPECT_EQ(quota_sync_window_remaining_ms(SERVER_TIME, reset), 4800000);
  // At 00:30 the window closed ten minutes ago, which gives zero rather than a negative value.
  EXPECT_EQ(quota_sync_window_remaining_ms(DateTime(2026, 5, 2, 0, 30, 0, 0, 0), reset), 0);
  EXPECT_EQ(quota_sync_window_remaining_ms(SERVER_TIME, DateTime(2026, 8, 1, 0, 0, 0, 0, 0)), MAX_QT_TIMER_MS);
}

TEST(QuotaSyncTest, RefusesTimesWithoutOffsetAndBadStaggers) {
  // No offset is given, so this time has no UTC anchor.
  const DateTime naive(2026, 5, 2);
  EXPECT_THROW(quota_sync_delay_ms(naive, SERVER_TIME, 15.0), InvalidValue);
  EXPECT_THROW(quota_sync_window_remaining_ms(SERVER_TIME, naive), InvalidValue);
  EXPECT_THROW(quota_sync_delay_ms(SERVER_TIME, SERVER_TIME, -1.0), InvalidValue);
  EXPECT_THROW(quota_sync_delay_ms(SERVER_TIME, SERVER_TIME, std::numeric_limits<double>::quiet_NaN()), InvalidValue);
  // One hundred draws stand in for a range check, since the jitter is random.
  for (int i = 0; i < 100; ++i) {
    const double stagger = random_quota_sync_jitter_seconds();
    EXPECT_GE(stagger, QUOTA_SYNC_STAGGER_MIN_SECONDS);
    EXPECT_LE(stagger, QUOTA_SYNC_STAGGER_MAX_SECONDS);
  }
}

}  // namespace
}  // namespace kovra
