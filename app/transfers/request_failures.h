#pragma once
// How failures leave the request part of a transfer (from the request to
// the publication), after the answer and the client are closed. Call it
// inside a catch block; it rethrows:
// - a TransferFailure, the same object, after marking it: a relay failure
//   keeps the partial; a direct INTEGRITY failure without a media reason
//   gets MediaFailureReason::INTEGRITY; when the partial is not to be kept,
//   it is removed for the kinds that make it unusable;
// - a failure of the HTTP client as UNSAFE (certificate verification) or
//   TRANSIENT (media reason NETWORK when direct), partial kept;
// - InvalidValue (bad content) as INTEGRITY with media reason INTEGRITY,
//   after removing the partial (in both modes);
// - a file-system error as LOCAL, partial kept;
// - anything else unchanged.
// The errors it converts are not attached to the new failure.

#include <filesystem>
#include <optional>

namespace kovra::transfers {

[[noreturn]] void settle_request_failure(const std::optional<std::filesystem::path>& partial, bool is_relay);

}  // namespace kovra::transfers
