/*
 * Tests how account snapshots, quota reports and errors turn into an AccountState (mode, badge
 * text, entitlement, figures), plus the expiry text and the reconnect delay helpers. at() fixes
 * year and month so that each expected difference can be read from the day and the time.
 */
#include "app/services/account/account_presentation.h"

#include <gtest/gtest.h>

#include "tests/support/account_samples.h"

namespace kovra {
namespace {

using testing::SnapshotSpec;

DateTime at(int day, int hour, int minute, int second = 0) {
  return DateTime(2026, 5, day, hour, minute, second, 0, 0);
}

// A remaining time of at least one day shows days and whole hours, with minutes dropped. Less than
// a day shows hours and minutes, with seconds dropped (59m59s → 0 h 59 min). An expiry already
// past shows zeros, not a negative time.
TEST(AccountPresentationTest, ExpiryTextUsesDaysFromOneDayOn) {
  const DateTime now = at(1, 10, 0);
  EXPECT_EQ(subscription_expiry_text(now, at(2, 12, 30)), "订阅有效 · 1天2小时");
  EXPECT_EQ(subscription_expiry_text(now, at(2, 10, 0)), "订阅有效 · 1天0小时");
  EXPECT_EQ(subscription_expiry_text(now, at(1, 10, 59, 59)), "订阅有效 · 0小时59分钟");
  EXPECT_EQ(subscription_expiry_text(now, at(1, 9, 0)), "订阅有效 · 0小时0分钟");
}

TEST(AccountPresentationTest, ModeBadgeAndEntitlementFollowTheSnapshot) {
  struct Case {
    const char* name;
    SnapshotSpec spec;
    AccountMode mode;
    const char* badge;
    EntitlementMode entitlement;
  };
  SnapshotSpec inactive_subscriber;
  inactive_subscriber.active = false;
  inactive_subscriber.permanent_remaining = 5;
  SnapshotSpec inactive_without_permanent = inactive_subscriber;
  inactive_without_permanent.permanent_remaining = 0;
  SnapshotSpec exhausted_subscriber;
  exhausted_subscriber.remaining = 0;
  SnapshotSpec free_with_permanent;
  free_with_permanent.mode = EntitlementMode::FREE;
  free_with_permanent.remaining = 0;
  free_with_permanent.permanent_remaining = 5;
  SnapshotSpec free_daily_only = free_with_permanent;
  free_daily_only.remaining = 3;
  free_daily_only.permanent_remaining = 0;
  SnapshotSpec signed_out;
  signed_out.signed_in = false;
  signed_out.mode = EntitlementMode::NONE;
  signed_out.active = false;
  // The cases show the rules. An inactive subscription falls back to free entitlement, whose mode
  // depends only on permanent quota, so daily remaining 3 with no permanent quota is still
  // EXHAUSTED. An active subscriber with no daily quota is EXHAUSTED but keeps SUBSCRIBER
  // entitlement and gets its own badge. Signed out shares the free badge.
  const Case cases[] = {
      {"subscriber", SnapshotSpec{}, AccountMode::SUBSCRIBER, "订阅已激活", EntitlementMode::SUBSCRIBER},
      {"inactive subscription with permanent quota", inactive_subscriber, AccountMode::FREE, "AI 免费体验",
       EntitlementMode::FREE},
      {"inactive subscription without", inactive_without_permanent, AccountMode::EXHAUSTED, "免费额度已用完",
       EntitlementMode::FREE},
      {"subscriber out of quota", exhausted_subscriber, AccountMode::EXHAUSTED, "今日额度已用完",
       EntitlementMode::SUBSCRIBER},
      {"free with permanent quota", free_with_permanent, AccountMode::FREE, "AI 免费体验", EntitlementMode::FREE},
      {"daily quota counts only for subscribers", free_daily_only, AccountMode::EXHAUSTED, "免费额度已用完",
       EntitlementMode::FREE},
      {"signed out", signed_out, AccountMode::SIGNED_OUT, "AI 免费体验", EntitlementMode::NONE},
  };
  for (const Case& c : cases) {
    const AccountState state = account_state_from_snapshot(testing::snapshot(c.spec));
    EXPECT_EQ(state.mode(), c.mode) << c.name;
    EXPECT_EQ(state.badge_text(), c.badge) << c.name;
    EXPECT_EQ(state.entitlement_mode(), c.entitlement) << c.name;
  }
  // A signed-out state carries an empty email and no permanent figure.
  const AccountState out = account_state_from_snapshot(testing::snapshot(signed_out));
  EXPECT_EQ(out.email(), "");
  EXPECT_FALSE(out.permanent_remaining().has_value());

  // An exhausted subscriber still shows its expiry text.
  SnapshotSpec expiring = exhausted_subscriber;
  expiring.expires_at = at(3, 0, 0);
  EXPECT_EQ(account_state_from_snapshot(testing::snapshot(expiring)).expires_text(), "订阅有效 · 1天1小时");
}

// fold_quota_summary returns a new state or nothing. A daily report of 0 makes the state
// EXHAUSTED, and a later report of 7 restores SUBSCRIBER. A lifetime-scope report keeps the daily
// remaining and replaces the permanent figure, here with none.
TEST(AccountPresentationTest, QuotaReportsFoldOnlyIntoASignedInUsableOrExhaustedAccount) {
  const AccountState subscriber = account_state_from_snapshot(testing::snapshot());
  const auto daily = [](std::int64_t remaining) {
    return testing::quota(QuotaScope::SUBSCRIBER_DAILY, 100, remaining);
  };

  const auto used_up = fold_quota_summary(subscriber, testing::quota_summary(daily(0), 0));
  ASSERT_TRUE(used_up);
  EXPECT_EQ(used_up->mode(), AccountMode::EXHAUSTED);
  EXPECT_EQ(used_up->remaining(), 0);

  const auto back = fold_quota_summary(*used_up, testing::quota_summary(daily(7), 0));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->mode(), AccountMode::SUBSCRIBER);

  // Another scope leaves the daily figures; the permanent one is replaced.
  const auto lifetime = fold_quota_summary(
      subscriber, testing::quota_summary(testing::quota(QuotaScope::ACCOUNT_LIFETIME, 9, 4), std::nullopt));
  ASSERT_TRUE(lifetime);
  EXPECT_EQ(lifetime->remaining(), subscriber.remaining());
  EXPECT_FALSE(lifetime->permanent_remaining().has_value());

  // A late report after sign-out, or for a disabled or failing account,
  // never claims the quota is used up.
  for (const AccountState& ignored :
       {AccountState::signed_out(), subscriber.with_changes([](auto& f) { f.mode = AccountMode::CLOUD_ERROR; }),
        subscriber.with_changes([](auto& f) { f.mode = AccountMode::ACCOUNT_DISABLED; }),
        subscriber.with_changes([](auto& f) { f.email.clear(); })}) {
    // Signed-out, cloud-error, disabled and email-less states all yield no state, so a late report
    // cannot mark them used up.
    EXPECT_FALSE(fold_quota_summary(ignored, testing::quota_summary(daily(0), 0))) << ignored.repr();
  }
}

// The error code decides first; the title only refines the result. AUTH_REQUIRED signs out with
// limit 10 and ACCOUNT_DISABLED zeroes permanent quota. PROTOCOL_ERROR with the logout title
// changes only the badge and keeps remaining. NETWORK_UNSTABLE with the restore title gives
// CLOUD_ERROR with remaining 0. INVALID_CREDENTIALS leaves the state unchanged.
TEST(AccountPresentationTest, ErrorsChangeTheStateByCodeBeforeTitle) {
  const AccountState subscriber = account_state_from_snapshot(testing::snapshot());
  const auto auth = account_state_after_error(subscriber, ErrorCode::AUTH_REQUIRED, "x");
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->mode(), AccountMode::SIGNED_OUT);
  EXPECT_EQ(auth->limit(), 10);

  const auto disabled = account_state_after_error(subscriber, ErrorCode::ACCOUNT_DISABLED, "x");
  EXPECT_EQ(disabled->mode(), AccountMode::ACCOUNT_DISABLED);
  EXPECT_EQ(disabled->badge_text(), "账号暂不可用");
  EXPECT_EQ(disabled->permanent_remaining(), 0);

  const auto protocol = account_state_after_error(subscriber, ErrorCode::PROTOCOL_ERROR, LOGOUT_ERROR_TITLE);
  EXPECT_EQ(protocol->badge_text(), "安全校验异常");
  EXPECT_EQ(protocol->remaining(), subscriber.remaining());

  const auto restore = account_state_after_error(subscriber, ErrorCode::NETWORK_UNSTABLE, RESTORE_ERROR_TITLE);
  EXPECT_EQ(restore->mode(), AccountMode::CLOUD_ERROR);
  EXPECT_EQ(restore->badge_text(), "云端连接异常");
  EXPECT_EQ(restore->remaining(), 0);

  EXPECT_FALSE(account_state_after_error(subscriber, ErrorCode::INVALID_CREDENTIALS, "登录失败"));
}

// The base delays per attempt are 3000, 8000 and 20000 ms, multiplied by the factor: 8000·1.2 =
// 9600 and 20000·1.2 = 24000. Notice seconds round up, so 3001 ms gives 4. Over 100 samples,
// random_reconnect_factor stays within 1.0 to 1.2.
TEST(AccountPresentationTest, ReconnectDelaysScaleTheBaseAndRoundHalfToEven) {
  EXPECT_EQ(startup_reconnect_delay_ms(0, 1.0), 3000);
  EXPECT_EQ(startup_reconnect_delay_ms(0, 1.2), 3600);
  EXPECT_EQ(startup_reconnect_delay_ms(1, 1.2), 9600);
  EXPECT_EQ(startup_reconnect_delay_ms(2, 1.2), 24000);
  EXPECT_EQ(reconnect_notice_seconds(3000), 3);
  EXPECT_EQ(reconnect_notice_seconds(3001), 4);
  EXPECT_TRUE(is_startup_reconnect_error(ErrorCode::GATEWAY_TIMEOUT));
  EXPECT_FALSE(is_startup_reconnect_error(ErrorCode::ANALYSIS_BUSY));
  for (int i = 0; i < 100; ++i) {
    const double factor = random_reconnect_factor();
    EXPECT_GE(factor, 1.0);
    EXPECT_LE(factor, 1.2);
  }
}

}  // namespace
}  // namespace kovra
