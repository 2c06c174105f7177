#pragma once
// What a failed task run leaves on its task: the error text and code, and
// whether the task may be retried (which also decides whether its recovery
// record is kept). Pure rules; the worker applies them under the service
// lock.

#include <string>
#include <string_view>

#include "app/domain/errors.h"
#include "app/transfers/transfer_records.h"

namespace kovra {

// Shown when a download gave up after its network kept failing.
inline constexpr std::string_view TRANSIENT_DOWNLOAD_MESSAGE = "网络连接持续异常，已暂停自动续传；可稍后继续下载";

// The codes that only the user can clear: sign in again, the account's
// state, its entitlement, its daily quota.
bool needs_user_action(ErrorCode code);
// The same for a stored error code text.
bool needs_user_action(std::string_view error_code);

// The failure kinds after which an analysis from which nothing was
// downloaded is handed back: every kind but LOCAL.
bool releases_unused_analysis(transfers::TransferFailureKind kind);

// A run's client error as the task shows it: RESOURCE_UNAVAILABLE becomes
// DOWNLOAD_DELIVERY_FAILED with the same server policy; any other error is
// returned as it is.
ClientError as_task_error(const ClientError& error);

struct ClientFailureDecision {
  std::string message;
  bool can_retry = false;
};

// `holds_material`: the run still holds the submitted link;
// `recovery_exhausted`: the analysis scheduling has given up automatic
// recovery for the whole service.
ClientFailureDecision decide_client_failure(const ClientError& error, bool holds_material, bool recovery_exhausted);

struct BatchFailureDecision {
  // CANCELLED: the task is cancelled, with no error written.
  bool cancelled = false;
  ErrorCode code = ErrorCode::DOWNLOAD_DELIVERY_FAILED;
  std::string message;
  bool can_retry = false;
};

// `holds_recovery_ticket`: the run resumed its analysis with a recovery
// ticket, so an authorization failure means the source has expired for good.
BatchFailureDecision decide_batch_failure(transfers::TransferFailureKind kind, bool holds_recovery_ticket);

}  // namespace kovra
