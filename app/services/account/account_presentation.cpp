/*
 * Maps account data onto the AccountState that the header shows. A snapshot is turned into a
 * complete state. A quota report or a failed operation only changes fields of the current state,
 * and returns nothing when the header should keep its state. account_notice picks the notice line
 * for whatever state was applied, and the reconnect helpers turn an attempt index and a random
 * factor into a delay and the whole seconds shown while waiting.
 */
#include "app/services/account/account_presentation.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace kovra {

AccountState verifying_account_state() {
  return AccountState(AccountState::Fields{.mode = AccountMode::SIGNED_OUT,
                                           .entitlement_mode = EntitlementMode::NONE,
                                           .email = {},
                                           .remaining = 0,
                                           .limit = 10,
                                           .permanent_remaining = std::nullopt,
                                           .expires_text = {},
                                           .badge_text = "正在验证权益",
                                           .service_text = "Kovra AI 正在安全连接"});
}

std::string subscription_expiry_text(const DateTime& server_time, const DateTime& expires_at) {
  // The microsecond difference is divided and truncated before clamping, so partial seconds and
  // minutes are dropped, and a past expiry shows zero hours and minutes. Example: 98400 s is 1640
  // minutes, giving 1 day and 3 hours (the 20 minutes are dropped); 5400 s gives 0 days, so 1 hour
  // and 30 minutes.
  const std::int64_t seconds = std::max<std::int64_t>(0, (expires_at.unix_us() - server_time.unix_us()) / 1000000);
  const std::int64_t total_minutes = seconds / 60;
  const std::int64_t days = total_minutes / 1440;
  const std::int64_t hours = (total_minutes % 1440) / 60;
  const std::int64_t minutes = total_minutes % 60;
  if (days > 0) return "订阅有效 · " + std::to_string(days) + "天" + std::to_string(hours) + "小时";
  return "订阅有效 · " + std::to_string(hours) + "小时" + std::to_string(minutes) + "分钟";
}

AccountState account_state_from_snapshot(const AccountSnapshot& snapshot) {
  const QuotaSnapshot& quota = snapshot.quota();
  const std::optional<std::int64_t> permanent =
      snapshot.signed_in() ? std::optional<std::int64_t>(snapshot.permanent_quota().remaining()) : std::nullopt;
  const bool subscriber =
      snapshot.entitlement().mode() == EntitlementMode::SUBSCRIBER && snapshot.entitlement().active();
  // Daily quota counts only for an active subscriber, while lifetime quota counts for anyone
  // signed in; a free account with daily quota remaining but no lifetime quota is therefore
  // exhausted.
  const bool has_capacity = (quota.remaining() > 0 && subscriber) || (permanent && *permanent > 0);

  AccountMode mode = AccountMode::FREE;
  // Signed out takes precedence over every other mode, and a subscriber without capacity becomes
  // EXHAUSTED, not SUBSCRIBER.
  if (!snapshot.signed_in()) {
    mode = AccountMode::SIGNED_OUT;
  } else if (!has_capacity) {
    mode = AccountMode::EXHAUSTED;
  } else if (subscriber) {
    mode = AccountMode::SUBSCRIBER;
  }

  std::string expires_text;
  if (subscriber && snapshot.entitlement().expires_at()) {
    expires_text = subscription_expiry_text(snapshot.server_time(), *snapshot.entitlement().expires_at());
  }

  // Signed-out and free states keep the free-trial badge; service_text is left at its Fields
  // default.
  std::string badge = "AI 免费体验";
  if (mode == AccountMode::EXHAUSTED && subscriber) {
    badge = "今日额度已用完";
  } else if (mode == AccountMode::EXHAUSTED) {
    badge = "免费额度已用完";
  } else if (subscriber) {
    badge = "订阅已激活";
  }

  const EntitlementMode entitlement =
      subscriber ? EntitlementMode::SUBSCRIBER : (snapshot.signed_in() ? EntitlementMode::FREE : EntitlementMode::NONE);

  return AccountState(AccountState::Fields{.mode = mode,
                                           .entitlement_mode = entitlement,
                                           .email = snapshot.signed_in() ? snapshot.display_email() : std::string(),
                                           .remaining = quota.remaining(),
                                           .limit = quota.limit(),
                                           .permanent_remaining = permanent,
                                           .expires_text = expires_text,
                                           .badge_text = badge});
}

std::optional<AccountState> fold_quota_summary(const AccountState& current, const QuotaSummary& summary) {
  const AccountMode mode = current.mode();
  const bool foldable = mode == AccountMode::SUBSCRIBER || mode == AccountMode::FREE || mode == AccountMode::EXHAUSTED;
  if (!foldable || current.email().empty()) return std::nullopt;

  const QuotaSnapshot& quota = summary.display_quota();
  // A lifetime figure is taken only from an ACCOUNT_LIFETIME scope; any other scope clears
  // permanent_remaining.
  const std::optional<std::int64_t> permanent = summary.permanent_quota().scope() == QuotaScope::ACCOUNT_LIFETIME
                                                    ? std::optional<std::int64_t>(summary.permanent_quota().remaining())
                                                    : std::nullopt;
  const bool daily = quota.scope() == QuotaScope::SUBSCRIBER_DAILY;
  // Without a daily scope, the current remaining figure is used instead, and it counts only for a
  // subscriber entitlement.
  const std::int64_t primary = daily ? quota.remaining() : current.remaining();
  const bool usable = primary > 0 && current.entitlement_mode() == EntitlementMode::SUBSCRIBER;

  AccountMode next = mode;
  // Example: a FREE account whose report shows a lifetime figure of 0 becomes EXHAUSTED, and an
  // EXHAUSTED subscriber whose daily remaining is 5 returns to SUBSCRIBER. Any mode other than
  // EXHAUSTED otherwise stays as it is.
  if (!usable && (!permanent || *permanent == 0)) {
    next = AccountMode::EXHAUSTED;
  } else if (mode == AccountMode::EXHAUSTED) {
    switch (current.entitlement_mode()) {
      case EntitlementMode::SUBSCRIBER:
        next = AccountMode::SUBSCRIBER;
        break;
      case EntitlementMode::FREE:
        next = AccountMode::FREE;
        break;
      case EntitlementMode::NONE:
        next = AccountMode::SIGNED_OUT;
        break;
    }
  }
  // Remaining and limit change only for a daily report; the badge and texts stay as they were.
  return current.with_changes([&](AccountState::Fields& f) {
    f.permanent_remaining = permanent;
    if (daily) {
      f.remaining = quota.remaining();
      f.limit = quota.limit();
    }
    f.mode = next;
  });
}

std::optional<AccountState> account_state_after_error(const AccountState& current, ErrorCode code,
                                                      std::string_view title) {
  const std::string& message = user_message(code);
  // Codes are tested before titles, so an AUTH_REQUIRED during a sign-out still yields the fresh
  // signed-out state, which drops the e-mail and everything else from current.
  if (code == ErrorCode::AUTH_REQUIRED) {
    return AccountState::signed_out().with_changes([](AccountState::Fields& f) {
      f.remaining = 0;
      f.limit = 10;
    });
  }
  if (code == ErrorCode::ACCOUNT_DISABLED) {
    // Keeps the e-mail and the limit but zeroes both quota figures.
    return current.with_changes([&](AccountState::Fields& f) {
      f.mode = AccountMode::ACCOUNT_DISABLED;
      f.remaining = 0;
      f.permanent_remaining = 0;
      f.badge_text = "账号暂不可用";
      f.service_text = message;
    });
  }
  if (code == ErrorCode::PROTOCOL_ERROR) {
    return current.with_changes([&](AccountState::Fields& f) {
      f.mode = AccountMode::CLOUD_ERROR;
      f.permanent_remaining = std::nullopt;
      f.badge_text = "安全校验异常";
      f.service_text = message;
    });
  }
  // Only these two titles turn other codes into a cloud error; any other failure, such as a failed
  // sign-in, leaves the header as it is.
  if (title == LOGOUT_ERROR_TITLE || title == RESTORE_ERROR_TITLE) {
    return current.with_changes([](AccountState::Fields& f) {
      f.mode = AccountMode::CLOUD_ERROR;
      f.remaining = 0;
      f.permanent_remaining = std::nullopt;
      f.badge_text = "云端连接异常";
      f.service_text = "Kovra AI 云端暂时繁忙";
    });
  }
  return std::nullopt;
}

std::optional<Notice> account_notice(const AccountState& state, bool page_working) {
  switch (state.mode()) {
    case AccountMode::EXHAUSTED:
      return Notice{"今日 AI 分析额度已用完", "warning"};
    case AccountMode::CLOUD_ERROR:
      return Notice{"Kovra AI 云端暂时繁忙，请稍后重试", "error"};
    default:
      // ACCOUNT_DISABLED and the other ordinary modes arrive here.
      if (page_working) return std::nullopt;
      return Notice{"就绪，等待添加素材", "muted"};
  }
}

bool is_startup_reconnect_error(ErrorCode code) {
  return code == ErrorCode::NETWORK_UNSTABLE || code == ErrorCode::GATEWAY_UNAVAILABLE ||
         code == ErrorCode::GATEWAY_TIMEOUT;
}

std::int64_t startup_reconnect_delay_ms(int attempt_index, double factor) {
  // attempt_index is not checked and must be 0 to 2. Example: index 1 with factor 1.1 scales 8000
  // to about 8800.0, which gives 8800.
  const double scaled = static_cast<double>(STARTUP_RECONNECT_DELAYS_MS[attempt_index]) * factor;
  return static_cast<std::int64_t>(std::nearbyint(scaled));  // the default rounding mode: half to even
}

// Integer ceiling for non-negative delays: 8800 gives 9, 3000 gives 3 and 0 gives 0.
std::int64_t reconnect_notice_seconds(std::int64_t delay_ms) { return (delay_ms + 999) / 1000; }

double random_reconnect_factor() {
  // Each thread has one generator, seeded once; the distribution yields values in [1.0, 1.2).
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_real_distribution<double> factor(1.0, 1.2);
  return factor(generator);
}

}  // namespace kovra
