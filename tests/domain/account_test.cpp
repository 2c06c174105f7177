#include "app/domain/account.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "app/domain/value_errors.h"

namespace kovra {
namespace {

const DateTime SERVER_TIME(2024, 5, 1, 8, 30, 0, 0, 0);

QuotaSnapshot quota(QuotaScope scope, std::int64_t limit, std::int64_t used, std::int64_t remaining) {
  return QuotaSnapshot({.scope = scope, .limit = limit, .used = used, .remaining = remaining});
}

AccountSnapshot snapshot(bool signed_in, EntitlementMode mode, QuotaScope scope, QuotaScope permanent_scope) {
  return AccountSnapshot({.server_time = SERVER_TIME,
                          .signed_in = signed_in,
                          .display_email = "someone@example.com",
                          .entitlement = EntitlementSnapshot(mode, true, SERVER_TIME),
                          .quota = quota(scope, 100, 12, 88),
                          .permanent_quota = quota(permanent_scope, 50, 0, 50),
                          .links = FirstPartyLinks({.user_center = "https://web.example/user",
                                                    .purchase = "https://web.example/buy",
                                                    .renew = "https://web.example/renew"}),
                          .subject_id = "subject-42"});
}

struct QuotaCase {
  std::int64_t limit, used, remaining;
  const char* outcome;  // "accepted" or the refusal message
};

TEST(QuotaSnapshot, ChecksNumbersInOrder) {
  const char* negative = "quota values cannot be negative";
  const char* exceeds = "remaining quota exceeds the available capacity";
  const QuotaCase cases[] = {
      {10, 4, 6, "accepted"}, {10, 4, 7, exceeds},   {5, 8, 0, "accepted"}, {5, 8, 1, exceeds},
      {10, 2, 3, "accepted"}, {0, 0, 0, "accepted"}, {10, -1, 99, negative}, {-1, 0, 0, negative},
      {0, 0, -1, negative},
  };
  for (const auto& c : cases) {
    std::string outcome = "accepted";
    try {
      quota(QuotaScope::SUBSCRIBER_DAILY, c.limit, c.used, c.remaining);
    } catch (const InvalidValue& error) {
      outcome = error.what();
    }
    EXPECT_EQ(outcome, c.outcome) << c.limit << "/" << c.used << "/" << c.remaining;
  }
  const QuotaSnapshot none = quota(QuotaScope::NONE, 0, 0, 0);
  EXPECT_FALSE(none.resets_at());
}

TEST(AccountRecords, EnumerationsMatchExactValueTexts) {
  EXPECT_EQ(from_text<EntitlementMode>("free"), EntitlementMode::FREE);
  EXPECT_THROW(from_text<EntitlementMode>("Free"), InvalidValue);
  EXPECT_THROW(from_text<EntitlementMode>("FREE"), InvalidValue);
  EXPECT_EQ(from_text<QuotaScope>("account_lifetime"), QuotaScope::ACCOUNT_LIFETIME);
  EXPECT_THROW(from_text<QuotaScope>("lifetime"), InvalidValue);
}

TEST(AccountSnapshot, TextFormShowsOnlyModesAndScopes) {
  const AccountSnapshot signed_out =
      snapshot(false, EntitlementMode::NONE, QuotaScope::NONE, QuotaScope::NONE);
  EXPECT_EQ(signed_out.repr(),
            "AccountSnapshot(signed_in=False, entitlement_mode='none', quota_scope='none', "
            "permanent_quota_scope='none')");
  const AccountSnapshot subscriber =
      snapshot(true, EntitlementMode::SUBSCRIBER, QuotaScope::SUBSCRIBER_DAILY, QuotaScope::ACCOUNT_LIFETIME);
  EXPECT_EQ(subscriber.repr(),
            "AccountSnapshot(signed_in=True, entitlement_mode='subscriber', quota_scope='subscriber_daily', "
            "permanent_quota_scope='account_lifetime')");
  EXPECT_EQ(subscriber.links().repr(), "FirstPartyLinks(<redacted>)");
}

TEST(AccountSnapshot, SubjectDefaultsToEmpty) {
  const AccountSnapshot anonymous({.server_time = SERVER_TIME,
                                   .signed_in = false,
                                   .display_email = "",
                                   .entitlement = EntitlementSnapshot(EntitlementMode::NONE, false),
                                   .quota = quota(QuotaScope::NONE, 0, 0, 0),
                                   .permanent_quota = quota(QuotaScope::NONE, 0, 0, 0),
                                   .links = FirstPartyLinks({"a", "b", "c"})});
  EXPECT_EQ(anonymous.subject_id(), "");
  EXPECT_FALSE(anonymous.entitlement().expires_at());
}

TEST(AccountRecords, EqualRecordsHashAlike) {
  EXPECT_EQ(quota(QuotaScope::SUBSCRIBER_DAILY, 10, 4, 6), quota(QuotaScope::SUBSCRIBER_DAILY, 10, 4, 6));
  EXPECT_EQ(std::hash<QuotaSnapshot>{}(quota(QuotaScope::SUBSCRIBER_DAILY, 10, 4, 6)),
            std::hash<QuotaSnapshot>{}(quota(QuotaScope::SUBSCRIBER_DAILY, 10, 4, 6)));
  EXPECT_NE(quota(QuotaScope::SUBSCRIBER_DAILY, 10, 4, 6), quota(QuotaScope::ACCOUNT_LIFETIME, 10, 4, 6));

  const QuotaSummary a(quota(QuotaScope::SUBSCRIBER_DAILY, 10, 4, 6), quota(QuotaScope::SUBSCRIBER_DAILY, 10, 4, 6),
                       quota(QuotaScope::ACCOUNT_LIFETIME, 3, 0, 3));
  const QuotaSummary b(quota(QuotaScope::SUBSCRIBER_DAILY, 10, 4, 6), quota(QuotaScope::SUBSCRIBER_DAILY, 10, 4, 6),
                       quota(QuotaScope::ACCOUNT_LIFETIME, 3, 0, 3));
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<QuotaSummary>{}(a), std::hash<QuotaSummary>{}(b));

  const auto first = snapshot(true, EntitlementMode::FREE, QuotaScope::ACCOUNT_LIFETIME, QuotaScope::NONE);
  const auto same = snapshot(true, EntitlementMode::FREE, QuotaScope::ACCOUNT_LIFETIME, QuotaScope::NONE);
  const auto other = snapshot(false, EntitlementMode::FREE, QuotaScope::ACCOUNT_LIFETIME, QuotaScope::NONE);
  const std::unordered_set<AccountSnapshot> keys{first, same, other};
  EXPECT_EQ(keys.size(), 2u);

  const LoginSession session(SessionCredential("token"), SERVER_TIME);
  EXPECT_EQ(session, LoginSession(SessionCredential("token"), SERVER_TIME));
  EXPECT_EQ(std::hash<LoginSession>{}(session),
            std::hash<LoginSession>{}(LoginSession(SessionCredential("token"), SERVER_TIME)));
}

TEST(AccountRecords, DefaultTextFormsListFieldsAndHideTheCredential) {
  EXPECT_EQ(quota(QuotaScope::SUBSCRIBER_DAILY, 10, 4, 6).repr(),
            "QuotaSnapshot(scope='subscriber_daily', limit=10, used=4, remaining=6, resets_at=None)");
  EXPECT_EQ(EntitlementSnapshot(EntitlementMode::FREE, false).repr(),
            "EntitlementSnapshot(mode='free', active=False, expires_at=None)");
  const LoginSession session(SessionCredential("very-secret-token"), SERVER_TIME);
  EXPECT_EQ(session.repr(), "LoginSession(credential=SessionCredential(<redacted>), expires_at=2024-05-01T08:30:00+00:00)");
}

}  // namespace
}  // namespace kovra
