#pragma once
// One worker thread that runs jobs one at a time, in the order submitted.
// A job that has not started can be cancelled; its cancel hook then runs at
// once on the cancelling thread. Shutting down cancels every waiting job and
// does not wait for the running one; only the destructor waits for it, so a
// job never outlives what its owner keeps for it.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <stdexcept>

#include <QString>

class QThread;

namespace kovra {

class SerialWorker;

// What the owner of a job cancelled before it started reports in its place.
class JobCancelled : public std::runtime_error {
 public:
  JobCancelled() : std::runtime_error("job cancelled before it started") {}
};

// The handle of one submitted job.
class WorkerJob {
 public:
  // Drops the job if it has not started and runs its cancel hook on this
  // thread; true when it was dropped.
  bool cancel();
  // True once the job has ended or was cancelled.
  bool done() const;

 private:
  friend class SerialWorker;
  enum class State { waiting, running, ended, cancelled };

  // True when the job was waiting and may now run.
  bool begin();
  void end();

  mutable std::mutex mutex_;
  State state_ = State::waiting;
  std::function<void()> run_;
  std::function<void()> on_cancel_;
};

class SerialWorker {
 public:
  // The thread, created for the first job, is named `thread_name`.
  explicit SerialWorker(QString thread_name);
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues `run` behind every job already queued. `run` must not throw (an
  // escaping exception is swallowed). After shutdown the job is cancelled at
  // once, its hook running inside this call.
  std::shared_ptr<WorkerJob> submit(std::function<void()> run, std::function<void()> on_cancel);

  // Cancels every waiting job (their hooks run on this thread) and lets the
  // thread end after its running job; returns at once.
  void shutdown();

 private:
  void loop();

  QString thread_name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<WorkerJob>> queue_;
  bool stopping_ = false;
  std::unique_ptr<QThread> thread_;
};

}  // namespace kovra
