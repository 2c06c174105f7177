/*
 * Turns a command's control events into waits or thrown failures between steps of a transfer. A
 * relay pause ends the attempt at once as a paused TRANSIENT failure that keeps the partial.
 * Otherwise a control callback, when set, replaces every event check, and a pause blocks step by
 * step until it clears, with cancel checked before and after each step.
 */
#include "app/transfers/transfer_control.h"

#include <thread>

#include "app/transfers/transfer_failure.h"

namespace kovra::transfers {
namespace {

bool is_set(const std::shared_ptr<const ControlEvent>& event) { return event && event->is_set(); }

[[noreturn]] void cancelled(const TransferCommand& command) {
  // A null preserve event counts as unset, so a cancel keeps the partial only when that event is
  // set.
  throw TransferFailure(TransferFailureKind::CANCELLED, {.preserve_partial = is_set(command.preserve_partial_event)});
}

}  // namespace

void wait_one_pause_step(const ControlEvent* cancel_event) {
  if (cancel_event) {
    cancel_event->wait_for(CONTROL_POLL_INTERVAL);
  } else {
    std::this_thread::sleep_for(CONTROL_POLL_INTERVAL);
  }
}

void wait_for_control(const TransferCommand& command, const PauseStep& pause_step) {
  if (command.delivery_mode == DELIVERY_RELAY_ORIGINAL && is_set(command.pause_event)) {
    throw TransferFailure(TransferFailureKind::TRANSIENT, {.preserve_partial = true, .paused = true});
  }
  if (command.control) {
    command.control();
    return;
  }
  if (is_set(command.cancel_event)) cancelled(command);
  while (is_set(command.pause_event)) {
    pause_step(command.cancel_event.get());
    if (is_set(command.cancel_event)) cancelled(command);
  }
}

}  // namespace kovra::transfers
