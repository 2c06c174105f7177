// The task worker pool: named threads up to its size, first in first out,
// handles that withdraw queued jobs and call back when done, and a stop that
// withdraws what is queued and can wait for what runs.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "app/platform/thread_name.h"
#include "app/services/tasks/worker_pool.h"
#include "tests/support/gate.h"

namespace kovra {
namespace {

using testing::Gate;

TEST(WorkerPoolTest, JobsRunFirstInFirstOutOnNamedThreadsUpToThePoolSize) {
  WorkerPool pool(2, "kovra-download");
  Gate first;
  Gate second;
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::string> names;
  auto job = [&](int n, Gate* gate) {
    return [&, n, gate] {
      {
        const std::lock_guard lock(mutex);
        order.push_back(n);
        names.push_back(platform::current_thread_name());
      }
      if (gate) gate->pass();
    };
  };
  // Each job is seen running before the next is submitted, so the order the
  // jobs record is the order they started in.
  const auto a = pool.submit(job(1, &first));
  first.wait_until_arrived();
  const auto b = pool.submit(job(2, &second));
  second.wait_until_arrived();
  // Both threads are busy: the next two wait their turn.
  const auto c = pool.submit(job(3, nullptr));
  const auto d = pool.submit(job(4, nullptr));
  EXPECT_FALSE(c->done());
  // One thread comes free and takes the queued jobs one after the other,
  // the first submitted first.
  first.open();
  d->wait();
  EXPECT_TRUE(c->done());
  EXPECT_FALSE(b->done());
  second.open();
  for (const auto& handle : {a, b, c, d}) handle->wait();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  for (const std::string& name : names) EXPECT_TRUE(name.starts_with("kovra-download")) << name;
  EXPECT_TRUE(a->done() && b->done());
}

TEST(WorkerPoolTest, AQueuedJobCanBeWithdrawnAndARunningOneCannot) {
  WorkerPool pool(1, "kovra-download");
  Gate running;
  std::atomic<bool> withdrawn_ran{false};
  const auto first = pool.submit([&] { running.pass(); });
  const auto queued = pool.submit([&] { withdrawn_ran = true; });
  running.wait_until_arrived();
  EXPECT_FALSE(first->cancel());
  EXPECT_TRUE(queued->cancel());
  EXPECT_TRUE(queued->done());
  EXPECT_TRUE(queued->cancelled());
  running.open();
  first->wait();
  pool.stop(true);
  EXPECT_FALSE(withdrawn_ran);
  EXPECT_FALSE(first->cancelled());
}

TEST(WorkerPoolTest, CompletionCallbacksRunOnceWhereTheJobEndsOrAtOnce) {
  WorkerPool pool(1, "kovra-download");
  Gate running;
  const auto handle = pool.submit([&] { running.pass(); });
  running.wait_until_arrived();
  std::atomic<int> calls{0};
  std::string thread_name;
  handle->add_done_callback([&] {
    ++calls;
    thread_name = platform::current_thread_name();
  });
  handle->add_done_callback([] { throw std::runtime_error("ignored"); });
  EXPECT_EQ(calls, 0);
  running.open();
  handle->wait();
  pool.stop(true);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(thread_name.starts_with("kovra-download"));
  // Already done: at once, on this thread.
  handle->add_done_callback([&] { ++calls; });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(handle->completion().wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

TEST(WorkerPoolTest, StoppingWithdrawsTheQueueAndRefusesNewWork) {
  auto pool = std::make_unique<WorkerPool>(1, "kovra-download");
  Gate running;
  std::atomic<bool> finished{false};
  const auto first = pool->submit([&] {
    running.pass();
    finished = true;
  });
  const auto queued = pool->submit([] {});
  std::atomic<int> withdrawn_callbacks{0};
  queued->add_done_callback([&] { ++withdrawn_callbacks; });
  running.wait_until_arrived();
  pool->stop(false);
  EXPECT_TRUE(queued->cancelled());
  EXPECT_EQ(withdrawn_callbacks, 1);
  EXPECT_FALSE(first->done());
  EXPECT_THROW(pool->submit([] {}), WorkerPoolStopped);
  running.open();
  pool.reset();  // waits for the running job
  EXPECT_TRUE(finished);
  EXPECT_TRUE(first->done());
}

}  // namespace
}  // namespace kovra
