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

// A cancel that races a free thread taking the job: either the job never
// runs and the handle says it was withdrawn, or it runs whole and the cancel
// says it came too late. A withdrawal decided after the thread had begun the
// job would destroy the job, and what it holds, under the running thread.
// Each round waits a little before it cancels, longer after a withdrawal and
// shorter after a run, so that the cancels keep landing where the thread
// takes the job; no round can fail where cancel() is sound.
TEST(WorkerPoolTest, ACancelRacingTheJobsStartEitherWithdrawsItOrLetsItRunWhole) {
  constexpr int ROUNDS = 20000;
  WorkerPool pool(1, "kovra-download");
  int withdrawn = 0;
  int withdrawn_yet_run = 0;
  int spins = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    const auto began = std::make_shared<std::atomic<bool>>(false);
    const auto handle = pool.submit([began] { *began = true; });
    for (std::atomic<int> i = 0; i < spins; ++i) {
    }
    const bool cancelled = handle->cancel();
    handle->wait();
    if (cancelled && *began) ++withdrawn_yet_run;
    if (cancelled) ++withdrawn;
    ASSERT_EQ(handle->cancelled(), cancelled) << "round " << round << ": the handle and its cancel disagree";
    spins = cancelled ? spins + 1 + spins / 16 : std::max(0, spins - 1 - spins / 16);
  }
  EXPECT_EQ(withdrawn_yet_run, 0) << "jobs ran though their cancel withdrew them, of " << withdrawn << " withdrawn";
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
