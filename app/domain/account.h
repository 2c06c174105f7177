#pragma once
// The account as the backend reports it, and the quota figures that come back
// with every analysis, release and account refresh. Every record is immutable;
// only QuotaSnapshot checks its values, the backend client checks the answers
// it builds the others from.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/domain/datetime.h"
#include "app/domain/enum_text.h"
#include "app/domain/secrets.h"

namespace kovra {

enum class EntitlementMode { SUBSCRIBER, FREE, NONE };

template <>
struct EnumTraits<EntitlementMode> {
  static constexpr std::string_view name = "EntitlementMode";
  static constexpr std::array<std::pair<EntitlementMode, std::string_view>, 3> values{{
      {EntitlementMode::SUBSCRIBER, "subscriber"},
      {EntitlementMode::FREE, "free"},
      {EntitlementMode::NONE, "none"},
  }};
};

// Which quota a figure describes. An unavailable permanent quota is reported
// as NONE with every number 0 and no reset time.
enum class QuotaScope { SUBSCRIBER_DAILY, ACCOUNT_LIFETIME, NONE };

template <>
struct EnumTraits<QuotaScope> {
  static constexpr std::string_view name = "QuotaScope";
  static constexpr std::array<std::pair<QuotaScope, std::string_view>, 3> values{{
      {QuotaScope::SUBSCRIBER_DAILY, "subscriber_daily"},
      {QuotaScope::ACCOUNT_LIFETIME, "account_lifetime"},
      {QuotaScope::NONE, "none"},
  }};
};

// One quota figure. `used` may exceed `limit`; `remaining` may be less than
// what is left, never more.
class QuotaSnapshot {
 public:
  struct Fields {
    QuotaScope scope;
    std::int64_t limit;
    std::int64_t used;
    std::int64_t remaining;
    std::optional<DateTime> resets_at;
    bool operator==(const Fields&) const = default;
  };

  // Refuses with InvalidValue: "quota values cannot be negative", then
  // "remaining quota exceeds the available capacity".
  explicit QuotaSnapshot(Fields fields);

  QuotaScope scope() const { return fields_.scope; }
  std::int64_t limit() const { return fields_.limit; }
  std::int64_t used() const { return fields_.used; }
  std::int64_t remaining() const { return fields_.remaining; }
  const std::optional<DateTime>& resets_at() const { return fields_.resets_at; }

  std::string repr() const;
  bool operator==(const QuotaSnapshot&) const = default;

 private:
  Fields fields_;
};

class EntitlementSnapshot {
 public:
  EntitlementSnapshot(EntitlementMode mode, bool active, std::optional<DateTime> expires_at = std::nullopt)
      : mode_(mode), active_(active), expires_at_(std::move(expires_at)) {}

  EntitlementMode mode() const { return mode_; }
  bool active() const { return active_; }
  const std::optional<DateTime>& expires_at() const { return expires_at_; }

  std::string repr() const;
  bool operator==(const EntitlementSnapshot&) const = default;

 private:
  EntitlementMode mode_;
  bool active_;
  std::optional<DateTime> expires_at_;
};

// The three quota figures reported together. A summary made from an account
// snapshot, which has no display figure, repeats `quota` as `display_quota`.
class QuotaSummary {
 public:
  QuotaSummary(QuotaSnapshot quota, QuotaSnapshot display_quota, QuotaSnapshot permanent_quota)
      : quota_(std::move(quota)),
        display_quota_(std::move(display_quota)),
        permanent_quota_(std::move(permanent_quota)) {}

  const QuotaSnapshot& quota() const { return quota_; }
  const QuotaSnapshot& display_quota() const { return display_quota_; }
  const QuotaSnapshot& permanent_quota() const { return permanent_quota_; }

  std::string repr() const;
  bool operator==(const QuotaSummary&) const = default;

 private:
  QuotaSnapshot quota_;
  QuotaSnapshot display_quota_;
  QuotaSnapshot permanent_quota_;
};

// The account's pages on the service's web host. Its text form hides them.
class FirstPartyLinks {
 public:
  struct Fields {
    std::string user_center;
    std::string purchase;
    std::string renew;
    bool operator==(const Fields&) const = default;
  };

  explicit FirstPartyLinks(Fields fields) : fields_(std::move(fields)) {}

  const std::string& user_center() const { return fields_.user_center; }
  const std::string& purchase() const { return fields_.purchase; }
  const std::string& renew() const { return fields_.renew; }

  std::string repr() const { return "FirstPartyLinks(<redacted>)"; }
  bool operator==(const FirstPartyLinks&) const = default;

 private:
  Fields fields_;
};

// The account as the backend reports it in answer to a bootstrap.
class AccountSnapshot {
 public:
  struct Fields {
    DateTime server_time;
    bool signed_in;
    std::string display_email;  // may be empty
    EntitlementSnapshot entitlement;
    QuotaSnapshot quota;            // the figure the window shows
    QuotaSnapshot permanent_quota;  // ACCOUNT_LIFETIME, or NONE when there is none
    FirstPartyLinks links;
    std::string subject_id;  // empty when the answer carries none
    bool operator==(const Fields&) const = default;
  };

  explicit AccountSnapshot(Fields fields) : fields_(std::move(fields)) {}

  const DateTime& server_time() const { return fields_.server_time; }
  bool signed_in() const { return fields_.signed_in; }
  const std::string& display_email() const { return fields_.display_email; }
  const EntitlementSnapshot& entitlement() const { return fields_.entitlement; }
  const QuotaSnapshot& quota() const { return fields_.quota; }
  const QuotaSnapshot& permanent_quota() const { return fields_.permanent_quota; }
  const FirstPartyLinks& links() const { return fields_.links; }
  const std::string& subject_id() const { return fields_.subject_id; }

  // Shows only signed_in, the entitlement mode and the two quota scopes:
  // never the e-mail, the subject, the times, the numbers or the links.
  std::string repr() const;
  bool operator==(const AccountSnapshot&) const = default;

 private:
  Fields fields_;
};

// The result of a login.
class LoginSession {
 public:
  LoginSession(SessionCredential credential, DateTime expires_at)
      : credential_(std::move(credential)), expires_at_(std::move(expires_at)) {}

  const SessionCredential& credential() const { return credential_; }
  const DateTime& expires_at() const { return expires_at_; }

  std::string repr() const;
  bool operator==(const LoginSession&) const = default;

 private:
  SessionCredential credential_;
  DateTime expires_at_;
};

std::ostream& operator<<(std::ostream& out, const QuotaSnapshot& value);
std::ostream& operator<<(std::ostream& out, const EntitlementSnapshot& value);
std::ostream& operator<<(std::ostream& out, const QuotaSummary& value);
std::ostream& operator<<(std::ostream& out, const FirstPartyLinks& value);
std::ostream& operator<<(std::ostream& out, const AccountSnapshot& value);
std::ostream& operator<<(std::ostream& out, const LoginSession& value);

}  // namespace kovra

template <>
struct std::hash<kovra::QuotaSnapshot> {
  std::size_t operator()(const kovra::QuotaSnapshot& value) const noexcept;
};
template <>
struct std::hash<kovra::EntitlementSnapshot> {
  std::size_t operator()(const kovra::EntitlementSnapshot& value) const noexcept;
};
template <>
struct std::hash<kovra::QuotaSummary> {
  std::size_t operator()(const kovra::QuotaSummary& value) const noexcept;
};
template <>
struct std::hash<kovra::FirstPartyLinks> {
  std::size_t operator()(const kovra::FirstPartyLinks& value) const noexcept;
};
template <>
struct std::hash<kovra::AccountSnapshot> {
  std::size_t operator()(const kovra::AccountSnapshot& value) const noexcept;
};
template <>
struct std::hash<kovra::LoginSession> {
  std::size_t operator()(const kovra::LoginSession& value) const noexcept;
};
