/*
 * Checks quota figures as they are built, and gives every account record a text form, a stream
 * operator that writes that text, and a std::hash. Each hash takes every field that the defaulted
 * == compares, so equal records hash equal.
 */
#include "app/domain/account.h"

#include <algorithm>
#include <ostream>

#include "app/domain/hashing.h"
#include "app/domain/repr.h"
#include "app/domain/value_errors.h"

namespace kovra {

QuotaSnapshot::QuotaSnapshot(Fields fields) : fields_(std::move(fields)) {
  if (fields_.limit < 0 || fields_.used < 0 || fields_.remaining < 0) {
    throw InvalidValue("quota values cannot be negative");
  }
  // Both figures are non-negative here, so the difference cannot overflow.
  if (fields_.remaining > std::max<std::int64_t>(fields_.limit - fields_.used, 0)) {
    throw InvalidValue("remaining quota exceeds the available capacity");
  }
}

std::string QuotaSnapshot::repr() const {
  // Prints every figure, numbers and reset time included.
  return "QuotaSnapshot(scope=" + repr::member(scope()) + ", limit=" + std::to_string(limit()) +
         ", used=" + std::to_string(used()) + ", remaining=" + std::to_string(remaining()) +
         ", resets_at=" + repr::date_time(resets_at()) + ")";
}

std::string EntitlementSnapshot::repr() const {
  return "EntitlementSnapshot(mode=" + repr::member(mode_) + ", active=" + repr::boolean(active_) +
         ", expires_at=" + repr::date_time(expires_at_) + ")";
}

std::string QuotaSummary::repr() const {
  return "QuotaSummary(quota=" + quota_.repr() + ", display_quota=" + display_quota_.repr() +
         ", permanent_quota=" + permanent_quota_.repr() + ")";
}

std::string AccountSnapshot::repr() const {
  // Reads the mode and the scopes through the nested records rather than calling their repr, which
  // would print numbers and reset times.
  return "AccountSnapshot(signed_in=" + repr::boolean(signed_in()) +
         ", entitlement_mode=" + repr::member(entitlement().mode()) + ", quota_scope=" + repr::member(quota().scope()) +
         ", permanent_quota_scope=" + repr::member(permanent_quota().scope()) + ")";
}

std::string LoginSession::repr() const {
  // The credential appears only through its own repr.
  return "LoginSession(credential=" + credential_.repr() + ", expires_at=" + repr::date_time(expires_at_) + ")";
}

std::ostream& operator<<(std::ostream& out, const QuotaSnapshot& value) { return out << value.repr(); }
std::ostream& operator<<(std::ostream& out, const EntitlementSnapshot& value) { return out << value.repr(); }
std::ostream& operator<<(std::ostream& out, const QuotaSummary& value) { return out << value.repr(); }
// Writes the fixed redacted text, never the links.
std::ostream& operator<<(std::ostream& out, const FirstPartyLinks& value) { return out << value.repr(); }
std::ostream& operator<<(std::ostream& out, const AccountSnapshot& value) { return out << value.repr(); }
std::ostream& operator<<(std::ostream& out, const LoginSession& value) { return out << value.repr(); }

}  // namespace kovra

std::size_t std::hash<kovra::QuotaSnapshot>::operator()(const kovra::QuotaSnapshot& v) const noexcept {
  // Covers all five fields that == compares, resets_at included.
  return kovra::hash_values(v.scope(), v.limit(), v.used(), v.remaining(), v.resets_at());
}

std::size_t std::hash<kovra::EntitlementSnapshot>::operator()(const kovra::EntitlementSnapshot& v) const noexcept {
  return kovra::hash_values(v.mode(), v.active(), v.expires_at());
}

std::size_t std::hash<kovra::QuotaSummary>::operator()(const kovra::QuotaSummary& v) const noexcept {
  // Hashes the three nested snapshots, matching the three-member equality.
  return kovra::hash_values(v.quota(), v.display_quota(), v.permanent_quota());
}

std::size_t std::hash<kovra::FirstPartyLinks>::operator()(const kovra::FirstPartyLinks& v) const noexcept {
  return kovra::hash_values(v.user_center(), v.purchase(), v.renew());
}

std::size_t std::hash<kovra::AccountSnapshot>::operator()(const kovra::AccountSnapshot& v) const noexcept {
  // Takes all eight fields, including the e-mail, subject and links that repr leaves out, so the
  // hash stays consistent with ==.
  return kovra::hash_values(v.server_time(), v.signed_in(), v.display_email(), v.entitlement(), v.quota(),
                            v.permanent_quota(), v.links(), v.subject_id());
}

std::size_t std::hash<kovra::LoginSession>::operator()(const kovra::LoginSession& v) const noexcept {
  return kovra::hash_values(v.credential(), v.expires_at());
}
