/*
 * Keeps each started AsyncCall alive in a map keyed by its own address until its finished() is
 * handled, with its three signals wired to guarded handlers on this object's thread. Jobs go
 * through the executor, by default the private QThreadPool, and unfinished_events() lets shutdown
 * wait on calls whose work has not ended.
 */
#include "app/ui/common/call_pool.h"

namespace kovra {

CallPool::CallPool(QObject* parent, Executor executor)
    : QObject(parent), executor_(std::move(executor)), pool_(new QThreadPool()) {
  pool_->setMaxThreadCount(MAX_THREADS);
  if (!executor_) {
    QThreadPool* pool = pool_;
    // Captures the pool pointer, not this, so the job launcher does not depend on the CallPool
    // object.
    executor_ = [pool](std::function<void()> job) { pool->start(std::move(job)); };
  }
}

// A pool with a call still running is left to the end of the process: its
// job keeps its own objects alive, and waiting here would hold up the exit.
CallPool::~CallPool() {
  // With no running job, deleting the pool does not block.
  if (pool_->activeThreadCount() == 0) delete pool_;
}

void CallPool::start(AsyncCall::Function function, std::function<void(const std::any&)> succeeded,
                     std::function<void(const std::exception_ptr&)> failed, std::function<void()> finished) {
  auto call = std::make_shared<AsyncCall>(std::move(function));
  // The finished handler captures only this raw key, so the map entry and the job's copy are the
  // call's sole owners.
  const AsyncCall* key = call.get();
  calls_[key] = call;
  AsyncCallSignals* signals = call->signals();
  connect(signals, &AsyncCallSignals::succeeded, this,
          [this, succeeded = std::move(succeeded)](const std::any& result) {
            // An empty handler is skipped; one that throws reaches the error sink.
            if (succeeded) run_guarded(error_sink_, [&] { succeeded(result); });
          });
  connect(signals, &AsyncCallSignals::failed, this,
          [this, failed = std::move(failed)](const std::exception_ptr& error) {
            if (failed) run_guarded(error_sink_, [&] { failed(error); });
          });
  connect(signals, &AsyncCallSignals::finished, this, [this, key, signals, finished = std::move(finished)] {
    calls_.erase(key);
    // deleteLater rather than delete, since this runs inside a slot fed by the carrier's own
    // signal.
    signals->deleteLater();
    if (finished) run_guarded(error_sink_, finished);
  });
  // The job holds its own shared_ptr, so the call stays alive while it runs even after its map
  // entry is erased.
  executor_([call] { call->run(); });
}

std::vector<std::shared_ptr<CompletionEvent>> CallPool::unfinished_events() const {
  std::vector<std::shared_ptr<CompletionEvent>> events;
  for (const auto& [key, call] : calls_) {
    // A set event means the work has ended, even if finished() has not yet reached this thread.
    if (!call->completion_event()->is_set()) events.push_back(call->completion_event());
  }
  return events;
}

}  // namespace kovra
