/*
 * Reads the policy attached to a server refusal and normalizes it. parse_error_policy first
 * requires the exact member set, version 1 and the category that the error code maps to. It then
 * checks the reason and action patterns, ties the diagnostic id to the refused request, bounds
 * both integers and screens the message, raising ProtocolError on any fault. After that it maps
 * unknown reasons to "UNKNOWN" and unknown actions to "stop", and caps the delay and the attempt
 * count. allows_retry then decides from the stored category, action and capped attempts.
 */
#include "app/domain/error_policy.h"

#include <map>
#include <optional>

#include "app/domain/errors.h"
#include "app/domain/text.h"

namespace kovra {
namespace {

// Only codes listed here may carry a policy, and the policy's category must equal the mapped text.
// For example, INVALID_CREDENTIALS requires "authorization".
const std::map<ErrorCode, std::string>& categories() {
  static const std::map<ErrorCode, std::string> table{
      {ErrorCode::AUTH_REQUIRED, "authorization"},
      {ErrorCode::INVALID_CREDENTIALS, "authorization"},
      {ErrorCode::ACCOUNT_DISABLED, "authorization"},
      {ErrorCode::ENTITLEMENT_REQUIRED, "authorization"},
      {ErrorCode::DAILY_QUOTA_EXHAUSTED, "quota"},
      {ErrorCode::MATERIAL_UNSUPPORTED, "material"},
      {ErrorCode::ANALYSIS_BUSY, "capacity"},
      {ErrorCode::NETWORK_UNSTABLE, "network"},
      {ErrorCode::TICKET_EXPIRED, "delivery"},
      {ErrorCode::RESOURCE_UNAVAILABLE, "delivery"},
  };
  return table;
}

// An action that fits ACTION_PATTERN but is missing from this set is stored as "stop".
const std::set<std::string>& actions() {
  static const std::set<std::string> table{"user_action", "retry_same_task", "stop",   "refresh_analysis",
                                           "refresh_authorization", "login",           "wait"};
  return table;
}

// These check shape only. "FOO_BAR" fits REASON_PATTERN but is not a known reason, so it is stored
// as "UNKNOWN".
constexpr std::string_view REASON_PATTERN = "[A-Z][A-Z0-9_]{0,63}";
constexpr std::string_view ACTION_PATTERN = "[a-z][a-z_]{0,31}";
// Any run of the form name.tld, such as "example.com", anywhere in a message makes it unsafe.
constexpr std::string_view HOST_LIKE_PATTERN = "[A-Za-z0-9_-]+\\.[A-Za-z]{2,}";
// The wire range for both integers; parse_error_policy later caps accepted values far lower.
constexpr std::int64_t INT32_CEILING = 2147483647;

// Returns nothing for a non-string. at() throws for an absent name, which the exact-member check
// rules out first.
std::optional<std::string> text_member(const Json& object, const char* name) {
  const Json& value = object.at(name);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// Returns nothing for floats, booleans and unsigned values above INT64_MAX.
std::optional<std::int64_t> integer_member(const Json& object, const char* name) {
  std::int64_t value = 0;
  if (!json::get_int64(object.at(name), value)) return std::nullopt;
  return value;
}

// Refuses C0 controls, DEL, angle brackets, slashes, '@', and the bidirectional embedding,
// override and isolate controls.
bool is_unsafe_message_character(char32_t cp) {
  return cp < 0x20 || cp == 0x7F || cp == U'<' || cp == U'>' || cp == U'\\' || cp == U'/' || cp == U'@' ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Length counts code points, not bytes: 160 CJK characters (480 bytes) pass and 161 fail. An empty
// message or ill-formed UTF-8 also fails.
bool is_safe_message(const std::string& message) {
  const auto code_points = text::decode_utf8(message);
  if (!code_points || code_points->empty() || code_points->size() > 160) return false;
  for (char32_t cp : *code_points) {
    if (is_unsafe_message_character(cp)) return false;
  }
  return !text::search(HOST_LIKE_PATTERN, message);
}

}  // namespace

const std::set<std::string>& known_reasons() {
  static const std::set<std::string> table{
      "AUTH_REQUIRED",  "INVALID_CREDENTIALS", "ACCOUNT_DISABLED",  "ENTITLEMENT_REQUIRED",
      "DAILY_QUOTA_EXHAUSTED", "MATERIAL_UNSUPPORTED", "CAPACITY_BUSY", "NETWORK_TRANSIENT",
      "SERVICE_TEMPORARY", "TICKET_EXPIRED", "DELIVERY_FAILED"};
  return table;
}

// Example: with max_attempts 2, indices 0 and 1 allow a retry, while index 2 or a negative index
// does not. A cap of 0 never allows one.
bool ErrorPolicy::allows_retry(std::int64_t retry_index) const {
  const bool retrying_category = category_ == "network" || category_ == "capacity";
  const bool retrying_action = action_ == "retry_same_task" || action_ == "wait";
  return retrying_category && retrying_action && retry_index >= 0 && retry_index < max_attempts_;
}

std::string ErrorPolicy::repr() const {
  return "ErrorPolicy(category='" + category_ + "', reason='" + reason_ + "', diagnostic_id='" + diagnostic_id_ +
         "', action='" + action_ + "', retry_after_seconds=" + std::to_string(retry_after_seconds_) +
         ", max_attempts=" + std::to_string(max_attempts_) + ", message='" + message_ + "')";
}

ErrorPolicy parse_error_policy(const Json& value, ErrorCode code, const std::string& request_id) {
  const auto category = categories().find(code);
  if (category == categories().end()) throw ProtocolError();

  if (!json::has_exact_members(value, {"version", "category", "reason", "diagnostic_id", "action",
                                       "retry_after_seconds", "max_attempts", "message"})) {
    throw ProtocolError();
  }
  // integer_member yields nothing for a non-integer, and nothing compares unequal to 1, so a
  // missing or non-integer version is refused.
  if (integer_member(value, "version") != 1) throw ProtocolError();
  // A non-string category gives nothing, which never equals the mapped text.
  if (text_member(value, "category") != category->second) throw ProtocolError();

  const auto reason = text_member(value, "reason");
  if (!reason || !text::full_match(REASON_PATTERN, *reason)) throw ProtocolError();
  const auto action = text_member(value, "action");
  if (!action || !text::full_match(ACTION_PATTERN, *action)) throw ProtocolError();
  const auto diagnostic_id = text_member(value, "diagnostic_id");
  // The id must be a canonical version-4 UUID equal to the refused request's id, so a policy for
  // another request is refused.
  if (!diagnostic_id || !text::is_canonical_uuid4(*diagnostic_id) || *diagnostic_id != request_id) {
    throw ProtocolError();
  }

  const auto retry_after = integer_member(value, "retry_after_seconds");
  // Any negative value or value above INT32_CEILING is refused outright; it is not clamped.
  if (!retry_after || *retry_after < 0 || *retry_after > INT32_CEILING) throw ProtocolError();
  const auto max_attempts = integer_member(value, "max_attempts");
  if (!max_attempts || *max_attempts < 0 || *max_attempts > INT32_CEILING) throw ProtocolError();

  // The message is checked even when an unknown reason will replace it.
  const auto message = text_member(value, "message");
  if (!message || !is_safe_message(*message)) throw ProtocolError();

  ErrorPolicy policy;
  policy.category_ = category->second;
  policy.reason_ = known_reasons().count(*reason) ? *reason : "UNKNOWN";
  policy.diagnostic_id_ = *diagnostic_id;
  policy.action_ = actions().count(*action) ? *action : "stop";
  // For example, 300 becomes 60 and 5 stays 5.
  policy.retry_after_seconds_ = std::min<std::int64_t>(*retry_after, 60);
  // A server value of 10 becomes 2, which bounds allows_retry.
  policy.max_attempts_ = std::min<std::int64_t>(*max_attempts, 2);
  // For an unknown reason, the server's text is replaced by the code's fixed message.
  // RESOURCE_UNAVAILABLE takes the DOWNLOAD_DELIVERY_FAILED message instead.
  if (policy.reason_ != "UNKNOWN") {
    policy.message_ = *message;
  } else {
    policy.message_ = user_message(code == ErrorCode::RESOURCE_UNAVAILABLE ? ErrorCode::DOWNLOAD_DELIVERY_FAILED : code);
  }
  return policy;
}

}  // namespace kovra
