#pragma once
// The one failure that leaves a transfer. Its kind and flags tell the
// download orchestration what to do next (retry, refresh the grant, fall
// back to the relay, give up the candidate) and whether the partial file
// stays for a later resume. Its text is the kind's value text and nothing
// else: no address, path or status ever goes into it.

#include <exception>
#include <optional>

#include "app/domain/errors.h"
#include "app/domain/resource.h"
#include "app/transfers/transfer_records.h"

namespace kovra::transfers {

// The optional marks of a failure, always named at the call site:
// TransferFailure(TransferFailureKind::TRANSIENT, {.preserve_partial = true}).
struct TransferFailureFlags {
  bool preserve_partial = false;
  bool source_expired = false;
  std::optional<MediaFailureReason> media_reason;
  bool relay_token_expired = false;
  std::optional<ErrorCode> account_error;
  bool paused = false;
};

class TransferFailure : public std::exception {
 public:
  // Refuses a media reason that is no member of MediaFailureReason with
  // InvalidValue("invalid media failure reason").
  explicit TransferFailure(TransferFailureKind kind, TransferFailureFlags flags = {});

  const char* what() const noexcept override;

  const TransferFailureKind kind;
  // The marks stay writable: the transfer's failure handling adds
  // preserve_partial and media_reason to a failure while it passes through,
  // on the caught object itself.
  bool preserve_partial;
  bool source_expired;
  std::optional<MediaFailureReason> media_reason;
  bool relay_token_expired;
  std::optional<ErrorCode> account_error;
  bool paused;
};

// Whether `error`, or an error nested inside it (std::nested_exception, at
// any depth), is the HTTP client's failed certificate verification. Each
// error is looked at once, so it always ends. Never throws.
bool has_certificate_verification_error(const std::exception_ptr& error) noexcept;

}  // namespace kovra::transfers
