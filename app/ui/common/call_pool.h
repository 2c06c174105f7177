#pragma once
// The window's own worker pool (at most 3 threads) and the set of calls in
// flight on it. Every backend request the window makes itself runs here: the
// account operations, one at a time, and the announcement fetch. Closing the
// window marks the pool closed (jobs that have not begun then skip their
// work) and hands the completion events of the calls still running to the
// services' shut-down.

#include <QObject>
#include <QThreadPool>
#include <any>
#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/runtime/completion_event.h"
#include "app/ui/common/async_call.h"
#include "app/ui/common/slot_guard.h"

namespace kovra {

class CallPool : public QObject {
  Q_OBJECT

 public:
  static constexpr int MAX_THREADS = 3;
  // Starts one job somewhere off the UI thread. The default runs it on the
  // pool; tests hand jobs over to run them when they choose.
  using Executor = std::function<void(std::function<void()> job)>;

  explicit CallPool(QObject* parent = nullptr, Executor executor = {});
  ~CallPool() override;

  // Starts `function` as an AsyncCall. The handlers run on this object's
  // thread: `succeeded` or `failed` first, `finished` last, after the call
  // has left the set of calls in flight.
  void start(AsyncCall::Function function, std::function<void(const std::any&)> succeeded,
             std::function<void(const std::exception_ptr&)> failed, std::function<void()> finished = {});

  // Read by workers; only ever turns from false to true. Jobs hold the flag
  // itself, so one still queued when the window goes away reads it safely.
  bool closed() const { return closed_->load(); }
  void mark_closed() { closed_->store(true); }
  const std::shared_ptr<std::atomic<bool>>& closed_flag() const { return closed_; }

  // Receives what a handler lets escape.
  void set_error_sink(ErrorSink sink) { error_sink_ = std::move(sink); }

  std::size_t calls_in_flight() const { return calls_.size(); }
  // The events of the calls whose work has not ended yet.
  std::vector<std::shared_ptr<CompletionEvent>> unfinished_events() const;

 private:
  Executor executor_;
  ErrorSink error_sink_;
  // Not a member: a pool waits for its jobs when destroyed, and the window's
  // close must not wait for a backend call.
  QThreadPool* pool_;
  std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
  std::map<const AsyncCall*, std::shared_ptr<AsyncCall>> calls_;
};

}  // namespace kovra
