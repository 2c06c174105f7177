#pragma once
// No exception may leave a Qt slot, a timer or a worker call's receiver:
// each runs its body through run_guarded, which hands whatever escapes to the
// window's error sink (which shows the error's user message).

#include <exception>
#include <functional>

namespace kovra {

using ErrorSink = std::function<void(const std::exception_ptr&)>;

inline void run_guarded(const ErrorSink& sink, const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    if (sink) sink(std::current_exception());
  }
}

}  // namespace kovra
