// The single worker thread of the batch rename: order, naming, cancelling
// before start, and a shut-down that never waits.

#include "app/services/rename/serial_worker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <QThread>

#include "tests/support/gate.h"

namespace kovra {
namespace {

using testing::Gate;

// Reads the calling thread's native name. The buffer is zero-filled, so it is still a terminated
// string if the call writes nothing.
std::string native_thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// The first job holds at the gate, so the test can look at the queue while a job runs and two more
// wait behind it.
TEST(SerialWorkerTest, RunsJobsOneAtATimeInOrderOnItsNamedThread) {
  SerialWorker worker(QStringLiteral("local-rename"));
  Gate first;
  std::vector<int> order;  // written by the worker only
  std::string thread_name;
  std::promise<void> all_done;
  auto held = worker.submit(
      [&] {
        first.pass();
        thread_name = native_thread_name();
        order.push_back(1);
      },
      nullptr);
  auto second = worker.submit([&] { order.push_back(2); }, nullptr);
  worker.submit([&] {
    order.push_back(3);
    all_done.set_value();
  }, nullptr);

  // Once the first job has arrived it is running but not done, and the second has not started,
  // which shows the jobs run one at a time.
  first.wait_until_arrived();
  EXPECT_FALSE(held->done());
  EXPECT_FALSE(second->done()) << "the second job waits for the first";
  first.open();
  // The last job's promise marks the end of the queue. The future's wait orders the worker's
  // writes to order and thread_name before the reads below.
  all_done.get_future().wait();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(thread_name, "local-rename");
  EXPECT_TRUE(held->done());
}

// A job that is already running cannot be cancelled, and its hook, which would fail the test, is
// never called.
TEST(SerialWorkerTest, OnlyAWaitingJobCanBeCancelledAndItsHookRunsAtOnce) {
  SerialWorker worker(QStringLiteral("local-rename"));
  Gate first;
  bool second_ran = false;
  std::thread::id hook_thread;
  auto running = worker.submit([&] { first.pass(); }, [] { FAIL() << "a running job is not cancelled"; });
  auto waiting = worker.submit([&] { second_ran = true; }, [&] { hook_thread = std::this_thread::get_id(); });
  first.wait_until_arrived();

  EXPECT_FALSE(running->cancel());
  EXPECT_TRUE(waiting->cancel());
  // The hook of a cancelled waiting job runs on the cancelling thread, before cancel returns.
  EXPECT_EQ(hook_thread, std::this_thread::get_id());
  EXPECT_TRUE(waiting->done());
  EXPECT_FALSE(waiting->cancel()) << "cancelled once";

  // A later job serves as a marker: had the cancelled job stayed queued, it would have run before
  // this one.
  std::promise<void> after;
  worker.submit([&] { after.set_value(); }, nullptr);
  first.open();
  after.get_future().wait();
  EXPECT_FALSE(second_ran);
}

// The running job is held at the gate throughout, so shutdown is seen to return without it.
TEST(SerialWorkerTest, ShutdownCancelsTheWaitingJobsWithoutWaitingForTheRunningOne) {
  Gate first;
  std::vector<std::string> events;  // UI-thread side only
  bool finished_running = false;
  {
    SerialWorker worker(QStringLiteral("local-rename"));
    worker.submit([&] {
      first.pass();
      finished_running = true;
    }, nullptr);
    worker.submit([] {}, [&] { events.push_back("waiting cancelled"); });
    first.wait_until_arrived();

    worker.shutdown();  // returns although the first job is held
    EXPECT_EQ(events, std::vector<std::string>{"waiting cancelled"});
    // After shutdown a new job is cancelled at once: its hook runs before submit returns, and the
    // handle is already done.
    auto late = worker.submit([] {}, [&] { events.push_back("late cancelled"); });
    EXPECT_TRUE(late->done());
    EXPECT_EQ(events.back(), "late cancelled");
    first.open();
  }  // the destructor waits for the running job
  // Set by the held job, which the destructor waited for after the gate opened.
  EXPECT_TRUE(finished_running);
}

}  // namespace
}  // namespace kovra
