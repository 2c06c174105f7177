#pragma once
// The window's immutable view of the account: the mode that decides what the
// header shows and whether a submission may draw on the quota, the identity,
// the quota figures and three display texts. Building a state checks nothing;
// a mode or entitlement outside its enumeration only makes the computed
// answers false.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/domain/account.h"
#include "app/domain/enum_text.h"

namespace kovra {

enum class AccountMode { SIGNED_OUT, SUBSCRIBER, FREE, EXHAUSTED, CLOUD_ERROR, ACCOUNT_DISABLED };

template <>
struct EnumTraits<AccountMode> {
  static constexpr std::string_view name = "AccountMode";
  static constexpr std::array<std::pair<AccountMode, std::string_view>, 6> values{{
      {AccountMode::SIGNED_OUT, "signed_out"},
      {AccountMode::SUBSCRIBER, "subscriber"},
      {AccountMode::FREE, "free"},
      {AccountMode::EXHAUSTED, "exhausted"},
      {AccountMode::CLOUD_ERROR, "cloud_error"},
      {AccountMode::ACCOUNT_DISABLED, "account_disabled"},
  }};
};

class AccountState {
 public:
  struct Fields {
    AccountMode mode;
    EntitlementMode entitlement_mode;
    std::string email;  // empty when none is known
    std::int64_t remaining = 0;  // of the primary quota (daily, or a free account's)
    std::int64_t limit = 0;
    std::optional<std::int64_t> permanent_remaining;  // absent when unknown
    std::string expires_text;
    std::string badge_text;
    std::string service_text = "Kovra AI 云端服务正常";
    bool operator==(const Fields&) const = default;
  };

  // Accepts every combination of values unchanged, negative figures included.
  explicit AccountState(Fields fields) : fields_(std::move(fields)) {}

  // A new state equal to this one except for what `change` writes:
  //   state.with_changes([](AccountState::Fields& f) { f.remaining = 3; })
  template <typename Change>
  AccountState with_changes(Change&& change) const {
    Fields fields = fields_;
    std::forward<Change>(change)(fields);
    return AccountState(std::move(fields));
  }

  AccountMode mode() const { return fields_.mode; }
  EntitlementMode entitlement_mode() const { return fields_.entitlement_mode; }
  const std::string& email() const { return fields_.email; }
  std::int64_t remaining() const { return fields_.remaining; }
  std::int64_t limit() const { return fields_.limit; }
  const std::optional<std::int64_t>& permanent_remaining() const { return fields_.permanent_remaining; }
  const std::string& expires_text() const { return fields_.expires_text; }
  const std::string& badge_text() const { return fields_.badge_text; }
  const std::string& service_text() const { return fields_.service_text; }

  // Whether the state stands for a signed-in account. An exhausted or disabled
  // account still counts as signed in while it has an e-mail or an entitlement.
  bool signed_in() const;
  // Whether the mode lets a submission use the primary quota; the figures
  // themselves are weighed by the submission checks.
  bool primary_quota_usable() const;

  static AccountState signed_out();
  // A sample subscriber state that the header shows until it is given the
  // real one; negative arguments become 0.
  static AccountState subscriber(std::int64_t remaining = 88, std::int64_t limit = 100,
                                 std::int64_t permanent_remaining = 50);

  // Modes and figures only: never the e-mail or the display texts.
  std::string repr() const;
  bool operator==(const AccountState&) const = default;

 private:
  Fields fields_;
};

std::ostream& operator<<(std::ostream& out, const AccountState& state);

}  // namespace kovra
