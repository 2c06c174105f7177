/*
 * Turns client errors and transfer failure kinds into the message, code and retry flag that a
 * failed task shows. Every function here is pure and reads no service state.
 */
#include "app/services/tasks/run_outcomes.h"

#include "app/domain/enum_text.h"
#include "app/services/tasks/analysis/retry_policy.h"

namespace kovra {

using transfers::TransferFailureKind;

bool needs_user_action(ErrorCode code) {
  return code == ErrorCode::AUTH_REQUIRED || code == ErrorCode::ACCOUNT_DISABLED ||
         code == ErrorCode::ENTITLEMENT_REQUIRED || code == ErrorCode::DAILY_QUOTA_EXHAUSTED;
}

bool needs_user_action(std::string_view error_code) {
  const std::optional<ErrorCode> code = try_from_text<ErrorCode>(error_code);
  return code && needs_user_action(*code);
}

bool releases_unused_analysis(TransferFailureKind kind) { return kind != TransferFailureKind::LOCAL; }

ClientError as_task_error(const ClientError& error) {
  if (error.code() != ErrorCode::RESOURCE_UNAVAILABLE) return error;
  return ClientError(ErrorCode::DOWNLOAD_DELIVERY_FAILED, {.policy = error.policy()});
}

ClientFailureDecision decide_client_failure(const ClientError& error, bool holds_material, bool recovery_exhausted) {
  // A code counts as automatically recoverable when the retry policy has base delays for it.
  // Exhausted recovery replaces the message only for such codes, while an error that stopped
  // recovery itself always does.
  const bool automatic_code = !base_retry_delays(error.code()).empty();
  const bool stopped = (recovery_exhausted && automatic_code) || error.automatic_recovery_stopped();
  return ClientFailureDecision{
      .message = stopped ? std::string(AUTOMATIC_RECOVERY_STOPPED_MESSAGE) : error.user_message(),
      .can_retry = error.retryable() || (needs_user_action(error.code()) && holds_material),
  };
}

BatchFailureDecision decide_batch_failure(TransferFailureKind kind, bool holds_recovery_ticket) {
  if (kind == TransferFailureKind::CANCELLED) return BatchFailureDecision{.cancelled = true};
  // Kinds with no branch below, such as INTEGRITY, UNAVAILABLE, or AUTHORIZATION without a ticket,
  // keep DOWNLOAD_DELIVERY_FAILED.
  ErrorCode code = ErrorCode::DOWNLOAD_DELIVERY_FAILED;
  if (kind == TransferFailureKind::AUTHORIZATION && holds_recovery_ticket) {
    code = ErrorCode::RECOVERY_SOURCE_EXPIRED;
  } else if (kind == TransferFailureKind::LOCAL) {
    code = ErrorCode::LOCAL_STORAGE_ERROR;
  } else if (kind == TransferFailureKind::TRANSIENT) {
    code = ErrorCode::NETWORK_UNSTABLE;
  } else if (kind == TransferFailureKind::UNSAFE) {
    code = ErrorCode::PROTOCOL_ERROR;
  }
  const bool retryable_kind = kind == TransferFailureKind::AUTHORIZATION || kind == TransferFailureKind::INTEGRITY ||
                              kind == TransferFailureKind::LOCAL || kind == TransferFailureKind::TRANSIENT ||
                              kind == TransferFailureKind::UNAVAILABLE;
  // Example: AUTHORIZATION with a ticket gives RECOVERY_SOURCE_EXPIRED and no retry, even though
  // the kind is retryable. UNSAFE gives PROTOCOL_ERROR, also with no retry.
  return BatchFailureDecision{
      .cancelled = false,
      .code = code,
      .message = kind == TransferFailureKind::TRANSIENT ? std::string(TRANSIENT_DOWNLOAD_MESSAGE) : user_message(code),
      .can_retry = code != ErrorCode::RECOVERY_SOURCE_EXPIRED && retryable_kind,
  };
}

}  // namespace kovra
