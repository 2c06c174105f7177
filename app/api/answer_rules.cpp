/*
 * Implements the shared answer rules: small checkers that each accept one JSON value or throw
 * ProtocolError. The quota readers build on them. read_quota fixes the member set first, then
 * reads each member inside refusing_as_protocol_error, so a failing enum lookup or record
 * constructor also surfaces as ProtocolError. read_permanent_quota and read_display_quota add
 * scope rules to the record read_quota returns. read_date_time and read_first_party_link put
 * read_text's bounds in front of date and link parsing.
 */
#include "app/api/answer_rules.h"

#include "app/api/iso_datetime.h"
#include "app/api/link_parts.h"
#include "app/domain/enum_text.h"
#include "app/domain/text.h"

namespace kovra::answer_rules {
namespace {

constexpr std::size_t kDateTimeMaximum = 64;
constexpr std::size_t kLinkMaximum = 2048;
constexpr std::size_t kScopeMaximum = 32;

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Texts of different sizes are refused before either one is lowered.
  if (a.size() != b.size()) return false;
  return text::ascii_lower(a) == text::ascii_lower(b);
}

// Absent, empty, or digits naming 443 (leading zeros included).
bool is_default_https_port(const std::optional<std::string_view>& port) {
  if (!port || port->empty()) return true;
  std::int64_t number = 0;
  for (char c : *port) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
    // The check after each digit stops the sum before it can grow past 65535, so "65536" or a long
    // run of digits is refused. Leading zeros add nothing, so "0443" counts as 443.
    if (number > 65535) return false;
  }
  return number == 443;
}

}  // namespace

const Json& exact_members(const Json& value, const std::vector<std::string_view>& names) {
  // A matching size plus every name present leaves no room for an extra member. A non-object is
  // refused before its size is consulted.
  if (!value.is_object() || value.size() != names.size()) throw ProtocolError();
  for (std::string_view name : names) {
    if (!value.contains(name)) throw ProtocolError();
  }
  return value;
}

const std::string& read_text(const Json& value, std::size_t maximum, EmptyText empty) {
  if (!value.is_string()) throw ProtocolError();
  const auto& text = value.get_ref<const std::string&>();
  if (text::code_point_count(text) > maximum) throw ProtocolError();
  if (empty == EmptyText::REFUSED && text.empty()) throw ProtocolError();
  if (text::contains_nul(text)) throw ProtocolError();
  return text;
}

std::int64_t read_integer(const Json& value) {
  std::int64_t number = 0;
  // The integer test runs first, so a number such as 1.0 is never converted. A negative number, or
  // one get_int64 reports it cannot hold, is refused as well.
  if (!json::is_integer(value) || !json::get_int64(value, number) || number < 0) throw ProtocolError();
  return number;
}

bool read_boolean(const Json& value) {
  if (!value.is_boolean()) throw ProtocolError();
  return value.get<bool>();
}

DateTime read_date_time(const Json& value) {
  std::string text = read_text(value, kDateTimeMaximum);
  // The search resumes 6 characters on, just past the inserted "+00:00", so only the rest of the
  // text is scanned. Only capital Z is replaced; a lower-case z reaches the parser unchanged.
  for (std::size_t at = text.find('Z'); at != std::string::npos; at = text.find('Z', at + 6)) {
    text.replace(at, 1, "+00:00");
  }
  const auto parsed = parse_iso_date_time(text);
  // A parsed time without an offset is refused, so a local time never passes as an instant.
  if (!parsed || !parsed->has_offset()) throw ProtocolError();
  return *parsed;
}

std::optional<DateTime> read_optional_date_time(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return read_date_time(value);
}

const std::string& read_first_party_link(const Json& value, std::string_view web_host) {
  const std::string& link = read_text(value, kLinkMaximum);
  const auto parts = split_link(link);
  if (!parts || !parts->scheme || !equal_ignoring_ascii_case(*parts->scheme, "https")) throw ProtocolError();
  if (!parts->authority || parts->host.empty() || !equal_ignoring_ascii_case(parts->host, web_host)) {
    throw ProtocolError();
  }
  if (!is_default_https_port(parts->port) || parts->user_info) throw ProtocolError();
  // A lone "#" leaves an empty fragment and passes; any fragment text is refused.
  if (parts->fragment && !parts->fragment->empty()) throw ProtocolError();
  return link;
}

QuotaSnapshot read_quota(const Json& value, ResetsAt resets_at) {
  if (resets_at == ResetsAt::PRESENT) {
    // The caller fixes whether "resets_at" belongs, so an answer that adds or omits it is refused
    // before any member is read.
    exact_members(value, {"scope", "limit", "used", "remaining", "resets_at"});
  } else {
    exact_members(value, {"scope", "limit", "used", "remaining"});
  }
  return refusing_as_protocol_error([&] {
    const QuotaScope scope = from_text<QuotaScope>(read_text(value.at("scope"), kScopeMaximum));
    const std::int64_t limit = read_integer(value.at("limit"));
    const std::int64_t used = read_integer(value.at("used"));
    const std::int64_t remaining = read_integer(value.at("remaining"));
    std::optional<DateTime> reset_time;
    if (resets_at == ResetsAt::PRESENT) reset_time = read_optional_date_time(value.at("resets_at"));
    return QuotaSnapshot(
        {.scope = scope, .limit = limit, .used = used, .remaining = remaining, .resets_at = reset_time});
  });
}

QuotaSnapshot read_permanent_quota(const Json& value, ResetsAt resets_at, bool signed_in) {
  QuotaSnapshot quota = read_quota(value, resets_at);
  // Whatever the sign-in state, a daily scope or any reset time is refused, and NONE must carry 0
  // in all three figures; the sign-in check comes last. Example: signed in with ACCOUNT_LIFETIME
  // and "resets_at" null passes; signed out with NONE and limit 5 is refused.
  if (quota.scope() == QuotaScope::SUBSCRIBER_DAILY || quota.resets_at()) throw ProtocolError();
  if (quota.scope() == QuotaScope::NONE && (quota.limit() != 0 || quota.used() != 0 || quota.remaining() != 0)) {
    throw ProtocolError();
  }
  const QuotaScope expected = signed_in ? QuotaScope::ACCOUNT_LIFETIME : QuotaScope::NONE;
  if (quota.scope() != expected) throw ProtocolError();
  return quota;
}

QuotaSnapshot unavailable_permanent_quota() {
  return QuotaSnapshot({.scope = QuotaScope::NONE, .limit = 0, .used = 0, .remaining = 0});
}

QuotaSnapshot read_display_quota(const Json& value, ResetsAt resets_at) {
  QuotaSnapshot quota = read_quota(value, resets_at);
  if (quota.scope() != QuotaScope::SUBSCRIBER_DAILY) throw ProtocolError();
  return quota;
}

}  // namespace kovra::answer_rules
