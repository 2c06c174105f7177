#pragma once
// The task service's pool of worker threads. Each submitted job gets a
// RunHandle that tells whether it is done, can withdraw it while it still
// waits in the queue, calls completion callbacks and can be waited on.
// Threads are started as work arrives, up to the pool's size, and named
// after the pool; jobs wait their turn first in, first out.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kovra {

// A pool that has been stopped takes no more work.
class WorkerPoolStopped : public std::runtime_error {
 public:
  WorkerPoolStopped() : std::runtime_error("the worker pool has been stopped") {}
};

class RunHandle {
 public:
  explicit RunHandle(std::function<void()> job);
  RunHandle(const RunHandle&) = delete;
  RunHandle& operator=(const RunHandle&) = delete;

  // The job has returned or raised, or was withdrawn before it began.
  bool done() const;
  bool cancelled() const;
  // Withdraws a job that has not begun: it never runs and counts as done.
  // False once it has begun (it then runs to its end).
  bool cancel();
  // Calls `callback` once, when the job is done: on the thread that
  // completes it, or at once on the calling thread when it is done already.
  // A callback that raises is ignored.
  void add_done_callback(std::function<void()> callback);
  void wait() const;
  // Becomes ready when the job is done.
  std::shared_future<void> completion() const { return completion_; }

 private:
  friend class WorkerPool;
  enum class State { PENDING, RUNNING, FINISHED, CANCELLED };

  // Moves a pending job to running; false when it was withdrawn.
  bool begin();
  void run_job();
  // Once the state is final: drops the job, fulfils the completion and
  // runs the callbacks.
  void finish();

  mutable std::mutex mutex_;
  State state_ = State::PENDING;
  std::function<void()> job_;
  std::vector<std::function<void()>> callbacks_;
  std::promise<void> promise_;
  std::shared_future<void> completion_;
};

class WorkerPool {
 public:
  // At least one thread; the threads are named `name_prefix` followed by
  // their number.
  WorkerPool(int max_threads, std::string name_prefix);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Stops the pool and waits for the running jobs.
  ~WorkerPool();

  // Queues `job`; raises WorkerPoolStopped once the pool is stopped.
  std::shared_ptr<RunHandle> submit(std::function<void()> job);

  // Takes no more work and withdraws every queued job (their callbacks run
  // on this thread); with `wait`, blocks until the running jobs have ended.
  // May be called again.
  void stop(bool wait);

 private:
  void work();

  const std::size_t max_threads_;
  const std::string name_prefix_;
  std::mutex mutex_;
  std::condition_variable work_arrived_;
  std::deque<std::shared_ptr<RunHandle>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopped_ = false;
};

}  // namespace kovra
