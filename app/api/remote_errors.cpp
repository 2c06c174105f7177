#include "app/api/remote_errors.h"

#include <array>

#include "app/domain/enum_text.h"
#include "app/domain/error_policy.h"
#include "app/domain/value_errors.h"

namespace kovra {
namespace {

constexpr std::array<std::string_view, 5> ENVELOPE_HEADERS{"X-Encrypted", "X-Key-Id", "X-Request-Id", "X-Session-Key",
                                                           "X-Timestamp-Ms"};
constexpr std::array<std::string_view, 5> ENVELOPE_MEMBERS{"salt", "nonce", "ciphertext", "tag", "payload"};

bool is_gateway_status(int status_code) {
  return status_code == 502 || status_code == 503 || status_code == 504 || status_code == 524;
}

// Whether an unsealed-looking gateway answer still shows a trace of the
// envelope; such an answer is left to the envelope reader, which refuses it
// unless it opens.
bool looks_sealed(const HttpHeaders& headers, std::string_view raw) {
  for (std::string_view name : ENVELOPE_HEADERS) {
    if (headers.contains(name)) return true;
  }
  Json body;
  try {
    body = json::parse_strict(raw);
  } catch (const JsonDepthError&) {
    throw ProtocolError();
  } catch (const JsonSyntaxError&) {
    return false;  // not JSON at all: a plain page
  }
  if (!body.is_object()) return false;
  for (std::string_view name : ENVELOPE_MEMBERS) {
    if (body.contains(name)) return true;
  }
  return false;
}

// A JSON integer (never a boolean or a number with a fraction) equal to `expected`.
bool is_integer_equal(const Json& value, std::int64_t expected) {
  std::int64_t number = 0;
  return json::is_integer(value) && json::get_int64(value, number) && number == expected;
}

// The scheduling advice of a refusal, checked for shape here and for its
// fit with the code by the ClientError constructor.
ClientErrorDetails read_scheduling(const Json& advice) {
  if (!json::has_exact_members(advice, {"version", "retry_after_seconds", "reason"})) throw ProtocolError();
  const Json& version = advice.at("version");
  const bool version_1 = is_integer_equal(version, 1);
  const bool version_2 = is_integer_equal(version, 2);
  if (!version_1 && !version_2) throw ProtocolError();
  const Json& seconds = advice.at("retry_after_seconds");
  const Json& reason = advice.at("reason");
  std::int64_t whole_seconds = 0;
  if (!json::is_integer(seconds) || !json::get_int64(seconds, whole_seconds)) throw ProtocolError();
  if (!reason.is_string()) throw ProtocolError();
  const std::string& reason_text = reason.get_ref<const std::string&>();
  // Maintenance windows came with the second version of the advice.
  if (reason_text == "maintenance" && !version_2) throw ProtocolError();
  return {.retry_after_seconds = whole_seconds, .scheduling_reason = reason_text};
}

}  // namespace

const std::set<ErrorCode>& remote_error_codes() {
  static const std::set<ErrorCode> codes{
      ErrorCode::AUTH_REQUIRED,        ErrorCode::INVALID_CREDENTIALS,   ErrorCode::ACCOUNT_DISABLED,
      ErrorCode::ENTITLEMENT_REQUIRED, ErrorCode::DAILY_QUOTA_EXHAUSTED, ErrorCode::MATERIAL_UNSUPPORTED,
      ErrorCode::ANALYSIS_BUSY,        ErrorCode::NETWORK_UNSTABLE,      ErrorCode::TICKET_EXPIRED,
      ErrorCode::RESOURCE_UNAVAILABLE,
  };
  return codes;
}

void raise_if_plain_gateway_failure(int status_code, const HttpHeaders& headers, std::string_view raw) {
  if (!is_gateway_status(status_code)) return;
  if (looks_sealed(headers, raw)) return;
  const bool timed_out = status_code == 504 || status_code == 524;
  throw ClientError(timed_out ? ErrorCode::GATEWAY_TIMEOUT : ErrorCode::GATEWAY_UNAVAILABLE);
}

int reported_quota_schema(const Json& payload) {
  if (!payload.is_object()) throw ProtocolError();
  const auto marker = payload.find("schema_version");
  if (marker == payload.end() || marker->is_null()) return 2;
  if (is_integer_equal(*marker, APPLICATION_SCHEMA_VERSION)) return static_cast<int>(APPLICATION_SCHEMA_VERSION);
  throw ProtocolError();
}

void raise_remote_error(const Json& error, const RemoteErrorContext& context) {
  if (!error.is_object()) throw ProtocolError();
  std::set<std::string> expected{"code"};
  if (context.schema_version == APPLICATION_SCHEMA_VERSION) expected.insert("schema_version");
  const bool has_policy = error.contains("policy");
  const bool has_scheduling = error.contains("scheduling");
  if (has_policy) {
    if (!context.policy_requested) throw ProtocolError();
    expected.insert("policy");
  }
  if (has_scheduling) {
    if (!context.scheduling_requested) throw ProtocolError();
    expected.insert("scheduling");
  }
  std::set<std::string> present;
  for (const auto& [name, value] : error.items()) present.insert(name);
  if (present != expected) throw ProtocolError();

  const Json& code_value = error.at("code");
  if (!code_value.is_string()) throw ProtocolError();
  const std::optional<ErrorCode> code = try_from_text<ErrorCode>(code_value.get_ref<const std::string&>());
  if (!code || !remote_error_codes().contains(*code)) throw ProtocolError();

  std::optional<ErrorPolicy> policy;
  if (has_policy) policy = parse_error_policy(error.at("policy"), *code, context.request_id);

  if (!has_scheduling) throw ClientError(*code, {.policy = std::move(policy)});

  ClientErrorDetails details = read_scheduling(error.at("scheduling"));
  details.policy = std::move(policy);
  std::optional<ClientError> refusal;
  try {
    refusal.emplace(*code, std::move(details));
  } catch (const InvalidValue&) {
    // Advice that does not fit the code (or is out of range) is no advice the
    // scheduler may act on.
    throw ProtocolError();
  }
  throw *refusal;
}

}  // namespace kovra
