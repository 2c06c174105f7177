/*
 * Tests for AccountState cover several behaviours: the defaults of a bare state, which mode,
 * entitlement and email combinations count as signed in and allow quota use, the two factories and
 * how they clamp figures, the repr text form, and copying through with_changes. Most cases are
 * built through the local state helper, which sets only the mode, the entitlement and the email.
 */
#include "app/models/account_state.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

// Every field other than these three keeps its default, and DefaultsOfABareState pins those
// defaults down.
AccountState state(AccountMode mode, EntitlementMode entitlement, std::string email = "") {
  return AccountState({.mode = mode, .entitlement_mode = entitlement, .email = std::move(email)});
}

TEST(AccountState, DefaultsOfABareState) {
  const AccountState bare = state(AccountMode::FREE, EntitlementMode::FREE);
  EXPECT_EQ(bare.email(), "");
  EXPECT_EQ(bare.remaining(), 0);
  EXPECT_EQ(bare.limit(), 0);
  EXPECT_FALSE(bare.permanent_remaining());
  EXPECT_EQ(bare.expires_text(), "");
  EXPECT_EQ(bare.badge_text(), "");
  EXPECT_EQ(bare.service_text(), "Kovra AI 云端服务正常");
}

TEST(AccountState, SignedInAndQuotaUseByMode) {
  // These values lie outside the enumerators, and every case that uses one of them reads as signed
  // out with no usable quota.
  const auto invalid_mode = static_cast<AccountMode>(42);
  const auto invalid_entitlement = static_cast<EntitlementMode>(42);
  const struct {
    AccountState value;
    bool signed_in;
    bool quota_usable;
  } cases[] = {
      {state(AccountMode::SIGNED_OUT, EntitlementMode::SUBSCRIBER, "a@b.c"), false, false},
      {state(AccountMode::SUBSCRIBER, EntitlementMode::NONE), true, true},
      {state(AccountMode::FREE, EntitlementMode::NONE), true, true},
      {state(AccountMode::EXHAUSTED, EntitlementMode::NONE, " \u3000\t"), false, false},
      {state(AccountMode::EXHAUSTED, EntitlementMode::FREE, "   "), true, false},
      {state(AccountMode::EXHAUSTED, EntitlementMode::NONE, "a@b.c"), true, false},
      {state(AccountMode::ACCOUNT_DISABLED, EntitlementMode::NONE, "a@b.c"), true, false},
      {state(AccountMode::ACCOUNT_DISABLED, EntitlementMode::SUBSCRIBER), true, false},
      {state(AccountMode::ACCOUNT_DISABLED, EntitlementMode::NONE), false, false},
      {state(AccountMode::CLOUD_ERROR, EntitlementMode::SUBSCRIBER, "a@b.c"), false, false},
      {state(invalid_mode, EntitlementMode::SUBSCRIBER, "a@b.c"), false, false},
      {state(AccountMode::SUBSCRIBER, invalid_entitlement, "a@b.c"), false, false},
  };
  // The table shows these rules. SUBSCRIBER and FREE modes with a valid entitlement count as
  // signed in even with no email. EXHAUSTED and ACCOUNT_DISABLED count as signed in only with a
  // non-blank email or an entitlement other than NONE, and an email made only of whitespace
  // (including U+3000) counts as blank. Quota is usable only in the signed-in SUBSCRIBER and FREE
  // cases.
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.signed_in(), c.signed_in) << c.value;
    EXPECT_EQ(c.value.primary_quota_usable(), c.quota_usable) << c.value;
  }
  // The figures are not consulted.
  const AccountState spent = state(AccountMode::SUBSCRIBER, EntitlementMode::SUBSCRIBER).with_changes([](auto& f) {
    f.remaining = 0;
    f.limit = 100;
  });
  EXPECT_TRUE(spent.primary_quota_usable());
}

TEST(AccountState, Factories) {
  const AccountState out = AccountState::signed_out();
  EXPECT_FALSE(out.signed_in());
  EXPECT_FALSE(out.primary_quota_usable());
  EXPECT_EQ(out.badge_text(), "未登录");
  EXPECT_EQ(out.service_text(), "登录后可同步订阅权益");
  EXPECT_EQ(out.repr(),
            "AccountState(mode='signed_out', entitlement_mode='none', remaining=0, limit=0, permanent_remaining=None)");

  const AccountState sample = AccountState::subscriber();
  EXPECT_EQ(sample.remaining(), 88);
  EXPECT_EQ(sample.limit(), 100);
  EXPECT_EQ(sample.permanent_remaining(), 50);
  EXPECT_EQ(sample.expires_text(), "订阅有效 · 31天0小时");
  EXPECT_EQ(sample.badge_text(), "订阅已激活");
  EXPECT_TRUE(sample.signed_in());

  // Each of the three negative figures (-5, -1, -7) reads back as 0.
  const AccountState clamped = AccountState::subscriber(-5, -1, -7);
  EXPECT_EQ(clamped.remaining(), 0);
  EXPECT_EQ(clamped.limit(), 0);
  EXPECT_EQ(clamped.permanent_remaining(), 0);
}

TEST(AccountState, TextFormHidesIdentityAndDisplayTexts) {
  const AccountState shown({.mode = AccountMode::EXHAUSTED,
                            .entitlement_mode = EntitlementMode::FREE,
                            .email = "private@example.com",
                            .remaining = -3,
                            .limit = -1,
                            .permanent_remaining = 7,
                            .expires_text = "到期文字",
                            .badge_text = "徽章文字",
                            .service_text = "服务文字"});
  // repr prints remaining and limit as stored (-3 and -1), with no clamping, and prints
  // permanent_remaining as None when unset; the email and the three display texts never appear.
  EXPECT_EQ(shown.repr(),
            "AccountState(mode='exhausted', entitlement_mode='free', remaining=-3, limit=-1, permanent_remaining=7)");
  // A mode outside the enumerators prints as '<invalid>' instead of failing.
  EXPECT_EQ(state(static_cast<AccountMode>(42), EntitlementMode::NONE).repr(),
            "AccountState(mode='<invalid>', entitlement_mode='none', remaining=0, limit=0, permanent_remaining=None)");
}

TEST(AccountState, CopyWithChangesLeavesTheOriginal) {
  const AccountState out = AccountState::signed_out();
  // with_changes applies the lambda to a copy of the fields, so the badge text carries over
  // unchanged and the original keeps its remaining of 0.
  const AccountState changed = out.with_changes([](AccountState::Fields& f) { f.remaining = 5; });
  EXPECT_EQ(out.remaining(), 0);
  EXPECT_EQ(changed.remaining(), 5);
  EXPECT_EQ(changed.badge_text(), "未登录");
  // Equality follows the fields: the changed remaining makes the two differ, while two
  // signed_out() results compare equal.
  EXPECT_NE(out, changed);
  EXPECT_EQ(out, AccountState::signed_out());
}

}  // namespace
}  // namespace kovra
