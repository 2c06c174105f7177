/*
 * Builds account and quota snapshots for tests from a spec of defaults, so a test sets only the
 * fields it cares about. quota() derives the used amount from limit and remaining, snapshot()
 * turns a SnapshotSpec into an AccountSnapshot with a lifetime quota of limit 50, and
 * signed_out_snapshot() and quota_summary() are shortcuts built on those two.
 */
#pragma once
// Account snapshots and quota reports for the account side's tests.

#include <cstdint>
#include <optional>
#include <string>

#include "app/domain/account.h"
#include "app/domain/datetime.h"

namespace kovra::testing {

struct SnapshotSpec {
  bool signed_in = true;
  std::string email = "user@example.com";
  EntitlementMode mode = EntitlementMode::SUBSCRIBER;
  bool active = true;
  std::optional<DateTime> expires_at;
  QuotaScope scope = QuotaScope::SUBSCRIBER_DAILY;
  // With the default remaining of 80, quota() records used as 100 - 80 = 20.
  std::int64_t limit = 100;
  std::int64_t remaining = 80;
  std::optional<DateTime> resets_at;
  std::int64_t permanent_remaining = 0;
  DateTime server_time = DateTime(2026, 5, 1, 23, 0, 0, 0, 0);
  std::string subject = "subject-1";
  std::string purchase_link = "https://www.kovra-cloud.cn/user/subscription";
  std::string renew_link = "https://www.kovra-cloud.cn/user/subscription";
};

// A quota of no scope, as an analysis of an account without one reports.
inline QuotaSnapshot no_quota() {
  return QuotaSnapshot({.scope = QuotaScope::NONE, .limit = 0, .used = 0, .remaining = 0});
}

// Used is always limit minus remaining, so quota(scope, 100, 80) gives used 20 and quota(scope, 0,
// 0) gives used 0.
inline QuotaSnapshot quota(QuotaScope scope, std::int64_t limit, std::int64_t remaining,
                           std::optional<DateTime> resets_at = std::nullopt) {
  return QuotaSnapshot({.scope = scope,
                        .limit = limit,
                        .used = limit - remaining,
                        .remaining = remaining,
                        .resets_at = std::move(resets_at)});
}

inline AccountSnapshot snapshot(const SnapshotSpec& spec = {}) {
  // Email and subject are blanked when signed_in is false, whatever the spec holds, so a
  // signed-out snapshot never carries an identity. The lifetime quota has limit 50 with
  // spec.permanent_remaining left, so the default 0 means 50 used.
  return AccountSnapshot({
      .server_time = spec.server_time,
      .signed_in = spec.signed_in,
      .display_email = spec.signed_in ? spec.email : std::string(),
      .entitlement = EntitlementSnapshot(spec.mode, spec.active, spec.expires_at),
      .quota = quota(spec.scope, spec.limit, spec.remaining, spec.resets_at),
      .permanent_quota = quota(QuotaScope::ACCOUNT_LIFETIME, 50, spec.permanent_remaining),
      .links = FirstPartyLinks({.user_center = "https://www.kovra-cloud.cn/user/dashboard",
                                .purchase = spec.purchase_link,
                                .renew = spec.renew_link}),
      .subject_id = spec.signed_in ? spec.subject : std::string(),
  });
}

// Zeroes entitlement and quota as well as signing out; email and subject come out empty through
// snapshot().
inline AccountSnapshot signed_out_snapshot() {
  SnapshotSpec spec;
  spec.signed_in = false;
  spec.mode = EntitlementMode::NONE;
  spec.active = false;
  spec.scope = QuotaScope::NONE;
  spec.limit = 0;
  spec.remaining = 0;
  return snapshot(spec);
}

// The display quota fills both of the first two places. With permanent 10 the lifetime quota is
// limit 50, used 40, remaining 10; without it, a NONE quota of zeros.
inline QuotaSummary quota_summary(QuotaSnapshot display, std::optional<std::int64_t> permanent) {
  const QuotaSnapshot lifetime =
      permanent ? quota(QuotaScope::ACCOUNT_LIFETIME, 50, *permanent) : quota(QuotaScope::NONE, 0, 0);
  return QuotaSummary(display, display, lifetime);
}

}  // namespace kovra::testing
