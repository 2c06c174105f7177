#pragma once
// The answer contracts of the backend: one strict parser per operation that
// turns the decoded body of an opened answer into domain records.
//
// Exact member sets, exact JSON types, bounded texts passed on unchanged,
// nothing defaulted: one defect anywhere refuses the whole answer with a
// ProtocolError that carries no detail (a record's own refusal is converted
// too). The only other error is TICKET_EXPIRED for a well-formed relay grant
// that has already expired. The parsers keep no state, log nothing and may
// run on any thread; only the backend client calls them.

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/domain/account.h"
#include "app/domain/datetime.h"
#include "app/domain/json.h"
#include "app/domain/resource.h"
#include "app/domain/secrets.h"

namespace kovra {

// Sign-in: "session_token" (1 to 16384 characters) and "expires_at". The
// expiry is not compared with any clock.
LoginSession parse_login(const Json& value);

// Sign-out: returns only when "revoked" is true.
void parse_logout(const Json& value);

// Web-session ticket: "ticket" (a valid WebSessionTicket) and "expires_in",
// which must be the integer 120.
WebSessionTicket parse_web_session_ticket(const Json& value);

// Bootstrap, in the current form (with "schema_version" 3, "display_quota",
// "permanent_quota" and the account's "subject_id") or the older one (with
// "quota" only; its permanent figure is the unavailable one). The account's
// "signed_in" must equal `expected_authenticated`, i.e. whether the request
// carried a session token. Links must be first-party links of `web_host`,
// the service's web host as the client is configured (production:
// build::WEB_HOST). The caller removes "error_policy_version" first.
AccountSnapshot parse_bootstrap(const Json& value, bool expected_authenticated, std::string_view web_host);

// Analysis and resume: "request_id" must equal `expected_request_id` exactly;
// `expected_authenticated` decides which permanent figure a current-form
// answer must carry.
AnalysisResult parse_analysis(const Json& value, std::string_view expected_request_id, bool expected_authenticated);

// Release: "released" may be true or false.
AnalysisRelease parse_release(const Json& value, bool expected_authenticated);

// Transfer grant: "target_url" (opaque, 1 to 8192 characters) and
// "expires_at" written at offset zero, strictly after `now` and at most ten
// minutes after it. `now` is the client's own clock, read once after the
// answer arrived (UTC; the system clock when absent).
TransferGrant parse_transfer_grant(const Json& value, std::optional<DateTime> now = std::nullopt);

// Relay grant: "target_url" must equal `relay_target_url` exactly,
// "relay_token" must be a valid RelayToken, "source_binding" 64 lower-case
// hexadecimal digits, and "expires_at" (offset zero) at most 120 seconds
// after `now`, the answer's own time stamp (UTC; the system clock when
// absent). A well-formed grant that expires at or before `now` raises
// ClientError(TICKET_EXPIRED). The relay endpoint follows the API host, so
// clients configured for another host pass their own relay address.
RelayGrant parse_relay_grant(const Json& value, std::optional<DateTime> now = std::nullopt,
                             std::string_view relay_target_url = RELAY_TARGET_URL);

// The UTC instant of a time stamp in milliseconds since the epoch, as the
// grant parsers take it. Refuses with ProtocolError a stamp that is not
// greater than 0 or lies beyond the year 9999.
DateTime utc_instant_from_unix_ms(std::int64_t unix_ms);

}  // namespace kovra
