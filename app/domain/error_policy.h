#pragma once
// The server's guidance attached to one refusal, and its strict reading.

#include <cstdint>
#include <set>
#include <string>

#include "app/domain/json.h"

namespace kovra {

enum class ErrorCode;

// Immutable; every instance comes from parse_error_policy, which guarantees
// the ranges noted on each field.
class ErrorPolicy {
 public:
  const std::string& category() const { return category_; }
  const std::string& reason() const { return reason_; }            // a known reason or "UNKNOWN"
  const std::string& diagnostic_id() const { return diagnostic_id_; }  // the refused request's id
  const std::string& action() const { return action_; }            // a known action or "stop"
  std::int64_t retry_after_seconds() const { return retry_after_seconds_; }  // 0 to 60
  std::int64_t max_attempts() const { return max_attempts_; }                // 0 to 2
  const std::string& message() const { return message_; }

  // True for the network and capacity categories when the action asks to
  // retry or wait and `retry_index` (0 for the first retry) is below the cap.
  bool allows_retry(std::int64_t retry_index) const;

  std::string repr() const;
  bool operator==(const ErrorPolicy&) const = default;

 private:
  friend ErrorPolicy parse_error_policy(const Json& value, ErrorCode code, const std::string& request_id);
  ErrorPolicy() = default;

  std::string category_;
  std::string reason_;
  std::string diagnostic_id_;
  std::string action_;
  std::int64_t retry_after_seconds_ = 0;
  std::int64_t max_attempts_ = 0;
  std::string message_;
};

// The server reason codes that the client keeps; any other becomes "UNKNOWN".
const std::set<std::string>& known_reasons();

// Reads the "policy" member of a refusal for `code` of the request
// `request_id`; raises ProtocolError on any fault.
ErrorPolicy parse_error_policy(const Json& value, ErrorCode code, const std::string& request_id);

}  // namespace kovra
