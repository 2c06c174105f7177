/*
 * Runs the wrapped function on a worker and reports its outcome through a separate QObject
 * carrier, since a QRunnable cannot emit signals itself.
 */
#include "app/ui/common/async_call.h"

namespace kovra {

AsyncCallSignals::AsyncCallSignals() {
  // Registration lets both payload types cross to the UI thread through queued connections.
  qRegisterMetaType<std::any>();
  qRegisterMetaType<std::exception_ptr>();
}

AsyncCall::AsyncCall(Function function)
    : function_(std::move(function)),
      signals_(new AsyncCallSignals()),
      completion_event_(std::make_shared<CompletionEvent>()) {
  setAutoDelete(false);
}

AsyncCall::~AsyncCall() = default;

void AsyncCall::run() {
  try {
    std::any result = function_();
    Q_EMIT signals_->succeeded(result);
  } catch (...) {
    Q_EMIT signals_->failed(std::current_exception());
  }
  // Set after the outcome signal and before finished(), so a thread waiting on shutdown is
  // released once the work has ended.
  completion_event_->set();
  Q_EMIT signals_->finished();
}

}  // namespace kovra
