#pragma once
// The transfer tests judge a refusal by the TransferFailure it raises: its
// kind, and whether the partial file is kept.

#include <optional>

#include "app/transfers/transfer_failure.h"

namespace kovra::transfers::testing {

// The failure `action` throws, or none.
template <typename Action>
std::optional<TransferFailure> failure_of(Action&& action) {
  try {
    action();
  } catch (const TransferFailure& failure) {
    return failure;
  }
  return std::nullopt;
}

}  // namespace kovra::transfers::testing
