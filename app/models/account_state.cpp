/*
 * Computes the account state's derived answers and its two preset states. Both answers first
 * require the mode and the entitlement to be members of their enumerations, so a value cast in
 * from outside reads as not signed in and without quota. The subscriber preset clamps its figures
 * at zero and fills in the sample address and texts.
 */
#include "app/models/account_state.h"

#include <algorithm>
#include <ostream>

#include "app/domain/repr.h"
#include "app/domain/text.h"

namespace kovra {
namespace {

// A fixed, clearly fictitious address for the sample state.
constexpr const char* DEMO_EMAIL = "demo.subscriber@example.com";

bool has_valid_snapshot_enums(AccountMode mode, EntitlementMode entitlement_mode) {
  return is_member(mode) && is_member(entitlement_mode);
}

}  // namespace

bool AccountState::signed_in() const {
  if (!has_valid_snapshot_enums(mode(), entitlement_mode())) return false;
  switch (mode()) {
    case AccountMode::SUBSCRIBER:
    case AccountMode::FREE:
      return true;
    case AccountMode::EXHAUSTED:
    case AccountMode::ACCOUNT_DISABLED:
      // An address made only of white space does not count. Example: an exhausted state with no
      // address but entitlement SUBSCRIBER is signed in; with entitlement NONE it is not.
      return !text::strip_white_space(email()).empty() || entitlement_mode() == EntitlementMode::SUBSCRIBER ||
             entitlement_mode() == EntitlementMode::FREE;
    case AccountMode::SIGNED_OUT:
    case AccountMode::CLOUD_ERROR:
      return false;
  }
  // Reached only for a value the switch does not name, which the enumeration check above already
  // turns away.
  return false;
}

bool AccountState::primary_quota_usable() const {
  if (!has_valid_snapshot_enums(mode(), entitlement_mode())) return false;
  return mode() == AccountMode::SUBSCRIBER || mode() == AccountMode::FREE;
}

AccountState AccountState::signed_out() {
  // Email, figures and expiry text stay empty, zero or absent; service_text takes its field
  // default.
  return AccountState({.mode = AccountMode::SIGNED_OUT,
                       .entitlement_mode = EntitlementMode::NONE,
                       .badge_text = "未登录",
                       .service_text = "登录后可同步订阅权益"});
}

AccountState AccountState::subscriber(std::int64_t remaining, std::int64_t limit, std::int64_t permanent_remaining) {
  return AccountState({.mode = AccountMode::SUBSCRIBER,
                       .entitlement_mode = EntitlementMode::SUBSCRIBER,
                       .email = DEMO_EMAIL,
                       .remaining = std::max<std::int64_t>(remaining, 0),
                       .limit = std::max<std::int64_t>(limit, 0),
                       .permanent_remaining = std::max<std::int64_t>(permanent_remaining, 0),
                       .expires_text = "订阅有效 · 31天0小时",
                       .badge_text = "订阅已激活"});
}

std::string AccountState::repr() const {
  // permanent_remaining may be absent, so it goes through repr::integer rather than
  // std::to_string.
  return "AccountState(mode=" + repr::member(mode()) + ", entitlement_mode=" + repr::member(entitlement_mode()) +
         ", remaining=" + std::to_string(remaining()) + ", limit=" + std::to_string(limit()) +
         ", permanent_remaining=" + repr::integer(permanent_remaining()) + ")";
}

std::ostream& operator<<(std::ostream& out, const AccountState& state) { return out << state.repr(); }

}  // namespace kovra
