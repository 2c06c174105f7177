#include "app/services/tasks/worker_pool.h"

#include <algorithm>

#include "app/platform/thread_name.h"

namespace kovra {

RunHandle::RunHandle(std::function<void()> job) : job_(std::move(job)), completion_(promise_.get_future().share()) {}

bool RunHandle::done() const {
  const std::lock_guard lock(mutex_);
  return state_ == State::FINISHED || state_ == State::CANCELLED;
}

bool RunHandle::cancelled() const {
  const std::lock_guard lock(mutex_);
  return state_ == State::CANCELLED;
}

bool RunHandle::cancel() {
  {
    // Decided and marked under one lock: a thread that takes the job in
    // between would run it while the withdrawal destroys it.
    const std::lock_guard lock(mutex_);
    if (state_ == State::CANCELLED) return true;
    if (state_ != State::PENDING) return false;
    state_ = State::CANCELLED;
  }
  finish();
  return true;
}

void RunHandle::add_done_callback(std::function<void()> callback) {
  {
    const std::lock_guard lock(mutex_);
    if (state_ == State::PENDING || state_ == State::RUNNING) {
      callbacks_.push_back(std::move(callback));
      return;
    }
  }
  try {
    callback();
  } catch (...) {
    // A completion callback has no one to report to.
  }
}

void RunHandle::wait() const { completion_.wait(); }

bool RunHandle::begin() {
  const std::lock_guard lock(mutex_);
  if (state_ != State::PENDING) return false;
  state_ = State::RUNNING;
  return true;
}

void RunHandle::run_job() {
  try {
    job_();
  } catch (...) {
    // A job reports through its own channels; the pool only marks it done.
  }
  {
    const std::lock_guard lock(mutex_);
    state_ = State::FINISHED;
  }
  finish();
}

void RunHandle::finish() {
  std::vector<std::function<void()>> callbacks;
  std::function<void()> job;
  {
    // Once the state is final, nothing else touches the job or adds a
    // callback, and this runs once.
    const std::lock_guard lock(mutex_);
    callbacks.swap(callbacks_);
    job.swap(job_);
  }
  // The job's captures go before anyone learns that it is done.
  job = nullptr;
  promise_.set_value();
  for (auto& callback : callbacks) {
    try {
      callback();
    } catch (...) {
      // As in add_done_callback.
    }
  }
}

WorkerPool::WorkerPool(int max_threads, std::string name_prefix)
    : max_threads_(static_cast<std::size_t>(std::max(1, max_threads))), name_prefix_(std::move(name_prefix)) {}

WorkerPool::~WorkerPool() { stop(true); }

std::shared_ptr<RunHandle> WorkerPool::submit(std::function<void()> job) {
  auto handle = std::make_shared<RunHandle>(std::move(job));
  const std::lock_guard lock(mutex_);
  if (stopped_) throw WorkerPoolStopped();
  queue_.push_back(handle);
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    const std::size_t number = threads_.size() + 1;
    threads_.emplace_back([this, name = name_prefix_ + std::to_string(number)] {
      platform::set_current_thread_name(name);
      work();
    });
  }
  work_arrived_.notify_one();
  return handle;
}

void WorkerPool::stop(bool wait) {
  std::deque<std::shared_ptr<RunHandle>> withdrawn;
  std::vector<std::thread> threads;
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    withdrawn.swap(queue_);
    if (wait) threads.swap(threads_);
  }
  work_arrived_.notify_all();
  for (const auto& handle : withdrawn) handle->cancel();
  for (std::thread& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    work_arrived_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;
    const std::shared_ptr<RunHandle> handle = queue_.front();
    queue_.pop_front();
    lock.unlock();
    if (handle->begin()) handle->run_job();
    lock.lock();
  }
}

}  // namespace kovra
