#pragma once
// One blocking function run on the window's worker pool, its outcome brought
// back to the UI thread as signals: exactly one of succeeded(result) or
// failed(error), then finished(). The completion event is set between the
// two, on the worker, so the closing thread can wait for calls still running.

#include <QMetaType>
#include <QObject>
#include <QRunnable>
#include <any>
#include <exception>
#include <functional>
#include <memory>

#include "app/runtime/completion_event.h"

Q_DECLARE_METATYPE(std::any)
Q_DECLARE_METATYPE(std::exception_ptr)

namespace kovra {

// The signal carrier of one call; it belongs to the thread that built the
// call (the UI thread), so the worker's emissions arrive there queued, in
// order.
class AsyncCallSignals : public QObject {
  Q_OBJECT

 public:
  AsyncCallSignals();

 Q_SIGNALS:
  void succeeded(const std::any& result);
  void failed(const std::exception_ptr& error);
  void finished();
};

class AsyncCall : public QRunnable {
 public:
  using Function = std::function<std::any()>;

  explicit AsyncCall(Function function);
  ~AsyncCall() override;
  AsyncCall(const AsyncCall&) = delete;
  AsyncCall& operator=(const AsyncCall&) = delete;

  // Runs the function once; every exception it throws goes out through
  // failed(), unchanged.
  void run() override;

  AsyncCallSignals* signals() const { return signals_; }
  const std::shared_ptr<CompletionEvent>& completion_event() const { return completion_event_; }

 private:
  Function function_;
  // Deleted on its own thread once the owner has handled finished().
  AsyncCallSignals* signals_;
  std::shared_ptr<CompletionEvent> completion_event_;
};

}  // namespace kovra
