/*
 * Turns the exception in flight into a TransferFailure by rethrowing it into ordered catch
 * clauses. Each clause decides the failure's kind and whether the partial survives. Anything no
 * clause catches propagates unchanged.
 */
#include "app/transfers/request_failures.h"

#include <stdexcept>
#include <system_error>

#include "app/platform/http_errors.h"
#include "app/platform/posix_file.h"
#include "app/transfers/checkpoint_store.h"
#include "app/transfers/transfer_failure.h"

namespace kovra::transfers {

void settle_request_failure(const std::optional<std::filesystem::path>& partial, bool is_relay) {
  try {
    // Rethrows the active exception; if no exception is in flight, this calls std::terminate.
    throw;
  } catch (TransferFailure& failure) {
    // The caught object is changed in place, so the plain throw below carries these marks to the
    // caller.
    if (is_relay) {
      failure.preserve_partial = true;
    } else if (failure.kind == TransferFailureKind::INTEGRITY && !failure.media_reason) {
      failure.media_reason = MediaFailureReason::INTEGRITY;
    }
    if (!failure.preserve_partial) remove_unusable_partial(failure.kind, partial);
    throw;
  } catch (const HttpTransportError&) {
    if (has_certificate_verification_error(std::current_exception())) {
      throw TransferFailure(TransferFailureKind::UNSAFE, {.preserve_partial = true});
    }
    TransferFailureFlags flags{.preserve_partial = true};
    if (!is_relay) flags.media_reason = MediaFailureReason::NETWORK;
    throw TransferFailure(TransferFailureKind::TRANSIENT, flags);
  } catch (const std::invalid_argument&) {
    // The partial is removed whatever the relay mode, under the INTEGRITY kind's removal rule.
    remove_unusable_partial(TransferFailureKind::INTEGRITY, partial);
    throw TransferFailure(TransferFailureKind::INTEGRITY, {.media_reason = MediaFailureReason::INTEGRITY});
  } catch (const posix::FileError&) {
    throw TransferFailure(TransferFailureKind::LOCAL, {.preserve_partial = true});
  } catch (const std::system_error&) {
    throw TransferFailure(TransferFailureKind::LOCAL, {.preserve_partial = true});
  }
}

}  // namespace kovra::transfers
