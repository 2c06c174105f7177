/*
 * Runs submitted closures one at a time on a QThread that is created with the first submit. submit
 * appends a shared WorkerJob to a mutex-guarded deque and wakes the loop, which pops jobs in
 * order. Each job's own mutex decides between cancel on another thread and begin on the worker, so
 * only one of them succeeds.
 */
#include "app/services/rename/serial_worker.h"

#include <utility>

#include <QThread>

namespace kovra {

bool WorkerJob::cancel() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::waiting) return false;
    state_ = State::cancelled;
    run_ = nullptr;
    hook = std::move(on_cancel_);
  }
  // The hook runs after the job's lock is released, so it may call done() or cancel() on the same
  // job without deadlocking.
  if (hook) hook();
  return true;
}

bool WorkerJob::done() const {
  std::lock_guard lock(mutex_);
  return state_ == State::ended || state_ == State::cancelled;
}

bool WorkerJob::begin() {
  std::lock_guard lock(mutex_);
  if (state_ != State::waiting) return false;
  state_ = State::running;
  // Once running, the job can no longer be cancelled, so the hook and whatever it captured are
  // released here.
  on_cancel_ = nullptr;
  return true;
}

void WorkerJob::end() {
  std::lock_guard lock(mutex_);
  state_ = State::ended;
  run_ = nullptr;
}

SerialWorker::SerialWorker(QString thread_name) : thread_name_(std::move(thread_name)) {}

SerialWorker::~SerialWorker() {
  shutdown();
  if (thread_) thread_->wait();
}

std::shared_ptr<WorkerJob> SerialWorker::submit(std::function<void()> run, std::function<void()> on_cancel) {
  auto job = std::make_shared<WorkerJob>();
  job->run_ = std::move(run);
  job->on_cancel_ = std::move(on_cancel);
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back(job);
      if (!thread_) {
        // Created under the worker lock, so two concurrent first submits cannot both start a
        // thread.
        thread_.reset(QThread::create([this] { loop(); }));
        thread_->setObjectName(thread_name_);
        thread_->start();
      }
      wake_.notify_one();
      return job;
    }
  }
  // Cancelled outside the worker lock because the hook may run arbitrary code.
  job->cancel();
  return job;
}

void SerialWorker::shutdown() {
  std::deque<std::shared_ptr<WorkerJob>> waiting;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    waiting.swap(queue_);
    wake_.notify_one();
  }
  for (const auto& job : waiting) job->cancel();
}

void SerialWorker::loop() {
  for (;;) {
    std::shared_ptr<WorkerJob> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // The queue can be empty here only when stopping_ is set, and shutdown swaps the queue out,
      // so this is the loop's exit.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // A job cancelled after it was popped but before begin() fails here and is skipped.
    if (!job->begin()) continue;
    try {
      job->run_();
    } catch (...) {
      // A job reports its own failures; nothing may end the worker.
    }
    job->end();
  }
}

}  // namespace kovra
