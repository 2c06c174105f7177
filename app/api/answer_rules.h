#pragma once
// The building blocks of the backend answer contracts (app/api/contracts).
//
// Every rule takes one decoded JSON value and returns what it found or raises
// ProtocolError without any detail; nothing is coerced, defaulted, trimmed or
// logged. The rules rely on the strict JSON reader keeping integers apart from
// other numbers, booleans apart from 0 and 1, and null apart from an absent
// member. Lengths are counted in Unicode code points.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/domain/account.h"
#include "app/domain/datetime.h"
#include "app/domain/errors.h"
#include "app/domain/json.h"

namespace kovra::answer_rules {

// Runs one step that builds a record, looks up an enumeration member or runs
// a parser: a ProtocolError passes unchanged, every other failure becomes a
// new ProtocolError that carries nothing of the original.
template <std::invocable Step>
std::invoke_result_t<Step> refusing_as_protocol_error(Step&& step) {
  try {
    return step();
  } catch (const ProtocolError&) {
    throw;
  } catch (...) {
    throw ProtocolError();
  }
}

// An object whose member names are exactly `names` (in any order). Members
// are read only after this passed, so each one read is known to be present.
const Json& exact_members(const Json& value, const std::vector<std::string_view>& names);

enum class EmptyText { REFUSED, ALLOWED };

// A JSON text of at most `maximum` characters without U+0000, returned as
// received. Any other character (tab, line break, spaces at either end) passes.
const std::string& read_text(const Json& value, std::size_t maximum, EmptyText empty = EmptyText::REFUSED);

// A JSON integer of at least 0. True, false, 1.0, 1e3 and "1" are refused; so
// is an integer beyond 64 signed bits.
std::int64_t read_integer(const Json& value);

// JSON true or false; 0, 1, "true" and null are refused.
bool read_boolean(const Json& value);

// A text of 1 to 64 characters holding an ISO 8601 date and time with a UTC
// offset; every capital "Z" stands for "+00:00". The offset is kept as written.
DateTime read_date_time(const Json& value);

// Null gives nothing; anything else must pass read_date_time.
std::optional<DateTime> read_optional_date_time(const Json& value);

// A link of at most 2048 characters that the client may open for the user:
// scheme "https" and host `web_host` (both in any letter case, no sub-domain),
// port absent, empty or 443, no user information and no fragment text. Path
// and query are free. Returns the link exactly as received.
const std::string& read_first_party_link(const Json& value, std::string_view web_host);

// Whether a quota object carries "resets_at" (possibly null) or must not.
enum class ResetsAt { ABSENT, PRESENT };

// One quota object: "scope", "limit", "used", "remaining" (and "resets_at"
// when PRESENT). The record's own checks apply.
QuotaSnapshot read_quota(const Json& value, ResetsAt resets_at);

// The permanent figure: ACCOUNT_LIFETIME when signed in, NONE with every
// figure 0 when signed out; never a reset time.
QuotaSnapshot read_permanent_quota(const Json& value, ResetsAt resets_at, bool signed_in);

// The permanent figure of an answer that carries none: NONE, 0, 0, 0.
QuotaSnapshot unavailable_permanent_quota();

// The figure shown as the daily analysis quota: scope SUBSCRIBER_DAILY.
QuotaSnapshot read_display_quota(const Json& value, ResetsAt resets_at);

}  // namespace kovra::answer_rules
