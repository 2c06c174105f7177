#pragma once
// The error vocabulary of the client: the closed set of error codes with their
// fixed user messages, and ClientError, the one exception that crosses
// subsystem borders.

#include <array>
#include <concepts>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/domain/enum_text.h"
#include "app/domain/error_policy.h"

namespace kovra {

enum class ErrorCode {
  AUTH_REQUIRED,
  INVALID_CREDENTIALS,
  ACCOUNT_DISABLED,
  ENTITLEMENT_REQUIRED,
  DAILY_QUOTA_EXHAUSTED,
  MATERIAL_UNSUPPORTED,
  ANALYSIS_BUSY,
  NETWORK_UNSTABLE,
  GATEWAY_TIMEOUT,
  GATEWAY_UNAVAILABLE,
  TICKET_EXPIRED,
  RESOURCE_UNAVAILABLE,
  DOWNLOAD_DELIVERY_FAILED,
  RECOVERY_SOURCE_EXPIRED,
  LOCAL_STORAGE_ERROR,
  PROTOCOL_ERROR,
  CONFIGURATION_ERROR,
  CREDENTIAL_STORAGE_ERROR,
  RECOVERY_STORAGE_ERROR,
  MACHINE_IDENTITY_UNAVAILABLE,
  LOCAL_LOGIN_REQUIRED,
  LOCAL_PURCHASE_REQUIRED,
  LOCAL_HISTORY_ERROR,
  INTERNAL_ERROR,
};

template <>
struct EnumTraits<ErrorCode> {
  static constexpr std::string_view name = "ErrorCode";
  static constexpr std::array<std::pair<ErrorCode, std::string_view>, 24> values{{
      {ErrorCode::AUTH_REQUIRED, "AUTH_REQUIRED"},
      {ErrorCode::INVALID_CREDENTIALS, "INVALID_CREDENTIALS"},
      {ErrorCode::ACCOUNT_DISABLED, "ACCOUNT_DISABLED"},
      {ErrorCode::ENTITLEMENT_REQUIRED, "ENTITLEMENT_REQUIRED"},
      {ErrorCode::DAILY_QUOTA_EXHAUSTED, "DAILY_QUOTA_EXHAUSTED"},
      {ErrorCode::MATERIAL_UNSUPPORTED, "MATERIAL_UNSUPPORTED"},
      {ErrorCode::ANALYSIS_BUSY, "ANALYSIS_BUSY"},
      {ErrorCode::NETWORK_UNSTABLE, "NETWORK_UNSTABLE"},
      {ErrorCode::GATEWAY_TIMEOUT, "GATEWAY_TIMEOUT"},
      {ErrorCode::GATEWAY_UNAVAILABLE, "GATEWAY_UNAVAILABLE"},
      {ErrorCode::TICKET_EXPIRED, "TICKET_EXPIRED"},
      {ErrorCode::RESOURCE_UNAVAILABLE, "RESOURCE_UNAVAILABLE"},
      {ErrorCode::DOWNLOAD_DELIVERY_FAILED, "DOWNLOAD_DELIVERY_FAILED"},
      {ErrorCode::RECOVERY_SOURCE_EXPIRED, "RECOVERY_SOURCE_EXPIRED"},
      {ErrorCode::LOCAL_STORAGE_ERROR, "LOCAL_STORAGE_ERROR"},
      {ErrorCode::PROTOCOL_ERROR, "PROTOCOL_ERROR"},
      {ErrorCode::CONFIGURATION_ERROR, "CONFIGURATION_ERROR"},
      {ErrorCode::CREDENTIAL_STORAGE_ERROR, "CREDENTIAL_STORAGE_ERROR"},
      {ErrorCode::RECOVERY_STORAGE_ERROR, "RECOVERY_STORAGE_ERROR"},
      {ErrorCode::MACHINE_IDENTITY_UNAVAILABLE, "MACHINE_IDENTITY_UNAVAILABLE"},
      {ErrorCode::LOCAL_LOGIN_REQUIRED, "LOCAL_LOGIN_REQUIRED"},
      {ErrorCode::LOCAL_PURCHASE_REQUIRED, "LOCAL_PURCHASE_REQUIRED"},
      {ErrorCode::LOCAL_HISTORY_ERROR, "LOCAL_HISTORY_ERROR"},
      {ErrorCode::INTERNAL_ERROR, "INTERNAL_ERROR"},
  }};
};

// The code's fixed Simplified Chinese message for the user.
const std::string& user_message(ErrorCode code);
// Whether a failure with this code is worth trying again.
bool is_retryable(ErrorCode code);

// Scheduling advice and policy of a ClientError, always named at the call
// site: ClientError(ErrorCode::ANALYSIS_BUSY, {.retry_after_seconds = 30,
// .scheduling_reason = "capacity"}).
// Whole seconds of advice; a boolean or a fraction does not convert.
class AdviceSeconds {
 public:
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  AdviceSeconds(T seconds) : value_(static_cast<std::int64_t>(seconds)) {}
  AdviceSeconds(bool) = delete;
  std::int64_t value() const { return value_; }

 private:
  std::int64_t value_;
};

struct ClientErrorDetails {
  std::optional<AdviceSeconds> retry_after_seconds;
  std::optional<std::string> scheduling_reason;
  std::optional<ErrorPolicy> policy;
};

class ClientError : public std::exception {
 public:
  // Refuses invalid scheduling advice with InvalidValue("invalid scheduling advice").
  explicit ClientError(ErrorCode code, ClientErrorDetails details = {});

  ErrorCode code() const { return code_; }
  bool retryable() const { return retryable_; }
  const std::optional<std::int64_t>& retry_after_seconds() const { return retry_after_seconds_; }
  const std::optional<std::string>& scheduling_reason() const { return scheduling_reason_; }
  const std::optional<ErrorPolicy>& policy() const { return policy_; }
  const std::string& user_message() const { return user_message_; }

  // Set by the analysis scheduling when it gives up automatic retries.
  bool automatic_recovery_stopped() const { return automatic_recovery_stopped_; }
  void mark_automatic_recovery_stopped() { automatic_recovery_stopped_ = true; }

  const char* what() const noexcept override { return user_message_.c_str(); }
  // "ClientError(code='X')", whatever the kind; never the message or advice.
  std::string repr() const;

 private:
  ErrorCode code_;
  bool retryable_;
  std::optional<std::int64_t> retry_after_seconds_;
  std::optional<std::string> scheduling_reason_;
  std::optional<ErrorPolicy> policy_;
  std::string user_message_;
  bool automatic_recovery_stopped_ = false;
};

// Malformed or unverifiable data: answers, envelopes, grants, policies.
class ProtocolError : public ClientError {
 public:
  ProtocolError() : ClientError(ErrorCode::PROTOCOL_ERROR) {}
};

// Unusable settings, keys, TLS set-up or component parameters.
class ConfigurationError : public ClientError {
 public:
  ConfigurationError() : ClientError(ErrorCode::CONFIGURATION_ERROR) {}
};

// A protected local store that cannot be read or written.
class CredentialStorageError : public ClientError {
 public:
  CredentialStorageError() : ClientError(ErrorCode::CREDENTIAL_STORAGE_ERROR) {}
};

// The task recovery store cannot be used.
class RecoveryStorageError : public ClientError {
 public:
  RecoveryStorageError() : ClientError(ErrorCode::RECOVERY_STORAGE_ERROR) {}
};

// The device identity cannot be read.
class MachineIdentityError : public ClientError {
 public:
  MachineIdentityError() : ClientError(ErrorCode::MACHINE_IDENTITY_UNAVAILABLE) {}
};

}  // namespace kovra
