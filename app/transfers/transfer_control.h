#pragma once
// The control points of a transfer: where a running transfer looks at the
// user's pause and cancel, or hands that decision to the caller's control
// callback. Nothing interrupts a transfer from outside; it polls.

#include <chrono>
#include <functional>

#include "app/transfers/transfer_records.h"

namespace kovra::transfers {

// How often a paused direct transfer looks at its events again.
inline constexpr std::chrono::milliseconds CONTROL_POLL_INTERVAL{50};

// One step of a pause wait: waits CONTROL_POLL_INTERVAL, or less when the
// cancel event (if there is one) is set meanwhile. Injected, so that tests
// never wait for real.
using PauseStep = std::function<void(const ControlEvent* cancel_event)>;

// Waits on the cancel event when there is one, else sleeps.
void wait_one_pause_step(const ControlEvent* cancel_event);

// Returns when the transfer may go on, else throws TransferFailure:
// 1. a relay transfer whose pause event is set fails TRANSIENT (partial
//    kept, paused) at once; it never waits here, callback or not;
// 2. with a control callback, the callback decides (its errors pass);
// 3. a set cancel event fails CANCELLED, keeping the partial exactly when
//    the keep-partial event is set at that moment;
// 4. while the pause event is set, waits in steps until it is cleared or a
//    cancel arrives (then as 3).
void wait_for_control(const TransferCommand& command, const PauseStep& pause_step);

}  // namespace kovra::transfers
