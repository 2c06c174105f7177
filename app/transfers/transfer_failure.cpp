/*
 * Builds a transfer failure from its kind and flags, gives its text from the kind's value text,
 * and searches an exception and the exceptions nested in it for the HTTP client's certificate
 * verification failure. The search keeps a stack of exception pointers and rethrows each one to
 * look at it.
 */
#include "app/transfers/transfer_failure.h"

#include <unordered_set>
#include <vector>

#include "app/domain/value_errors.h"
#include "app/platform/http_errors.h"

namespace kovra::transfers {

TransferFailure::TransferFailure(TransferFailureKind kind, TransferFailureFlags flags)
    : kind(kind),
      preserve_partial(flags.preserve_partial),
      source_expired(flags.source_expired),
      media_reason(flags.media_reason),
      relay_token_expired(flags.relay_token_expired),
      account_error(flags.account_error),
      paused(flags.paused) {
  // The reason is checked after every field is set; a reason outside MediaFailureReason makes the
  // constructor throw, so no failure object comes into being.
  if (media_reason && !is_member(*media_reason)) throw InvalidValue("invalid media failure reason");
}

const char* TransferFailure::what() const noexcept {
  // When to_text gives an empty text, the fixed text below stands in for it.
  const std::string_view text = to_text(kind);
  // Value texts are string literals, so they end in a NUL.
  return text.empty() ? "transfer failure" : text.data();
}

bool has_certificate_verification_error(const std::exception_ptr& error) noexcept {
  std::unordered_set<const void*> visited;
  std::vector<std::exception_ptr> pending{error};
  while (!pending.empty()) {
    const std::exception_ptr current = pending.back();
    pending.pop_back();
    if (!current) continue;
    const void* identity = nullptr;
    bool verification_failed = false;
    std::exception_ptr nested;
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& caught) {
      identity = &caught;
      const auto* transport = dynamic_cast<const HttpTransportError*>(&caught);
      verification_failed = transport && transport->kind() == HttpFailureKind::CERTIFICATE_VERIFICATION;
      // An error that is both a std::exception and a std::nested_exception, as
      // std::throw_with_nested makes it, lands in this first handler, so its link is followed
      // here.
      if (const auto* link = dynamic_cast<const std::nested_exception*>(&caught)) nested = link->nested_ptr();
    } catch (const std::nested_exception& link) {
      identity = &link;
      nested = link.nested_ptr();
    } catch (...) {
      // Anything else carries no link to follow.
    }
    // The caught object's address marks the error; an error seen before is skipped, so a chain
    // that leads back to itself ends. An error of neither caught type has no address and is
    // dropped.
    if (!identity || !visited.insert(identity).second) continue;
    if (verification_failed) return true;
    if (nested) pending.push_back(nested);
  }
  return false;
}

}  // namespace kovra::transfers
