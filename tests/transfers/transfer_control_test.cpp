/*
 * Tests wait_for_control, which reads a command's pause, cancel and keep-partial events and its
 * control callback, and throws TransferFailure to stop a transfer. Events shares one set of events
 * across the commands it builds, so a test can set or clear them between polls or during a wait.
 * The PauseStep argument stands in for each wait step: refuse_to_wait reports any wait as an
 * error, and StepCounter counts steps and changes events at a chosen one. The tests fix this
 * order: a relay pause fails first, a callback alone decides a direct transfer, and cancel is
 * checked before the pause wait.
 */
#include "app/transfers/transfer_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "app/transfers/transfer_failure.h"

namespace kovra::transfers {
namespace {

// Shared pointers, so every command built from one Events sees the same flags and a set or clear
// shows in later polls.
struct Events {
  std::shared_ptr<ControlEvent> pause = std::make_shared<ControlEvent>();
  std::shared_ptr<ControlEvent> cancel = std::make_shared<ControlEvent>();
  std::shared_ptr<ControlEvent> keep = std::make_shared<ControlEvent>();

  TransferCommand command(std::string_view mode = DELIVERY_DIRECT) const {
    TransferCommand command;
    command.delivery_mode = std::string(mode);
    command.pause_event = pause;
    command.cancel_event = cancel;
    command.preserve_partial_event = keep;
    return command;
  }
};

// A pause step that never waits: it counts the steps and runs what a test
// lets happen at a given step.
struct StepCounter {
  int steps = 0;
  std::function<void(int step)> on_step = [](int) {};
  // The returned step captures this, so the counter must outlive it. steps is incremented before
  // on_step runs, so the first step is 1.
  PauseStep step() {
    return [this](const ControlEvent*) { on_step(++steps); };
  }
};

PauseStep refuse_to_wait() {
  // ADD_FAILURE records the error and returns, so the poll goes on and the test can still check
  // its result.
  return [](const ControlEvent*) { ADD_FAILURE() << "waited"; };
}

// Returns the TransferFailure thrown, or nullopt. Any other exception passes through, as the
// runtime_error case needs.
std::optional<TransferFailure> poll(const TransferCommand& command, const PauseStep& step) {
  try {
    wait_for_control(command, step);
  } catch (const TransferFailure& failure) {
    return failure;
  }
  return std::nullopt;
}

TEST(ControlPollTest, ReturnsAtOnceWithoutEventsOrWhenNothingIsSet) {
  EXPECT_FALSE(poll(TransferCommand{}, refuse_to_wait()));
  EXPECT_FALSE(poll(Events().command(), refuse_to_wait()));
}

// Cancel alone fails as CANCELLED without the partial. Setting keep makes it kept, and removing
// the keep event from the command drops it again.
TEST(ControlPollTest, CancelKeepsThePartialOnlyWhenAsked) {
  Events events;
  events.cancel->set();
  auto failure = poll(events.command(), refuse_to_wait());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::CANCELLED);
  EXPECT_FALSE(failure->preserve_partial);

  events.keep->set();
  const auto kept = poll(events.command(), refuse_to_wait());
  EXPECT_TRUE(kept && kept->preserve_partial);

  TransferCommand without_keep = events.command();
  without_keep.preserve_partial_event.reset();
  const auto not_kept = poll(without_keep, refuse_to_wait());
  EXPECT_TRUE(not_kept && !not_kept->preserve_partial);

  // The cancel test comes before the pause wait.
  events.pause->set();
  const auto while_paused = poll(events.command(), refuse_to_wait());
  EXPECT_TRUE(while_paused && while_paused->kind == TransferFailureKind::CANCELLED);
}

// In relay mode a set pause fails at once as a paused TRANSIENT that keeps the partial. This
// happens before the callback runs and before cancel, which would otherwise give CANCELLED.
TEST(ControlPollTest, RelayPauseFailsAtOnceBeforeCallbackAndCancel) {
  Events events;
  events.pause->set();
  events.cancel->set();
  TransferCommand command = events.command(DELIVERY_RELAY_ORIGINAL);
  bool called = false;
  command.control = [&] { called = true; };
  const auto failure = poll(command, refuse_to_wait());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::TRANSIENT);
  EXPECT_TRUE(failure->preserve_partial);
  EXPECT_TRUE(failure->paused);
  EXPECT_FALSE(called);
}

// With a callback, the set pause and cancel are ignored: both polls return without waiting, and a
// callback's exception reaches the caller unchanged.
TEST(ControlPollTest, ACallbackDecidesAloneForADirectTransfer) {
  Events events;
  events.pause->set();
  events.cancel->set();
  TransferCommand command = events.command();
  int calls = 0;
  command.control = [&] { ++calls; };
  EXPECT_FALSE(poll(command, refuse_to_wait()));
  EXPECT_FALSE(poll(command, refuse_to_wait()));
  EXPECT_EQ(calls, 2);

  command.control = [] { throw std::runtime_error("stop"); };
  EXPECT_THROW(wait_for_control(command, refuse_to_wait()), std::runtime_error);
}

// Clearing pause at step 4 ends the wait after exactly 4 steps. Setting cancel at step 3 fails it
// after 3 steps.
TEST(ControlPollTest, APausedDirectTransferWaitsInStepsUntilResumedOrCancelled) {
  Events events;
  events.pause->set();
  StepCounter counter;
  counter.on_step = [&](int step) {
    if (step == 4) events.pause->clear();
  };
  EXPECT_FALSE(poll(events.command(), counter.step()));
  EXPECT_EQ(counter.steps, 4);

  events.pause->set();
  counter.steps = 0;
  counter.on_step = [&](int step) {
    if (step == 3) events.cancel->set();
  };
  const auto failure = poll(events.command(), counter.step());
  EXPECT_TRUE(failure && failure->kind == TransferFailureKind::CANCELLED);
  EXPECT_EQ(counter.steps, 3);

  // Without a cancel event the wait still ends with the pause.
  events.cancel->clear();
  TransferCommand no_cancel = events.command();
  // With no cancel event, only clearing the pause at step 2 ends the wait, after 2 steps.
  no_cancel.cancel_event.reset();
  counter.steps = 0;
  counter.on_step = [&](int step) {
    if (step == 2) events.pause->clear();
  };
  events.pause->set();
  EXPECT_FALSE(poll(no_cancel, counter.step()));
  EXPECT_EQ(counter.steps, 2);
}

}  // namespace
}  // namespace kovra::transfers
