#pragma once
// Whether the backend could be reached, as the API client last learnt it:
// an exchange that got an answer of any kind (a refusal included) says yes,
// one whose connection could not be made or whose time limit ran out says
// no; other failures say nothing. The window reads it to tell the user when
// waiting tasks wait on a service that cannot be reached.
//
// Safe from any thread. A change calls the listener on the thread of the
// exchange that made it, with the object's lock held, so that once
// set_listener has replaced a listener, the old one is never called again.
// A listener must therefore only hand the news on (post it to its thread)
// and never call back into this object.

#include <functional>
#include <mutex>

#include "app/platform/http_errors.h"

namespace kovra {

class ServiceReachability {
 public:
  using Listener = std::function<void(bool reachable)>;

  // An answer came back.
  void record_answer() { record(true); }
  // The exchange failed before any answer; only a failure that means the
  // host cannot be reached (its name, its connection or a time limit)
  // changes the state.
  void record_failure(HttpFailureKind kind);

  // True until an exchange has found the service out of reach.
  bool reachable() const;
  void set_listener(Listener listener);

  // Whether a failure of this kind means the service cannot be reached.
  static bool means_unreachable(HttpFailureKind kind);

 private:
  void record(bool reachable);

  mutable std::mutex mutex_;
  bool reachable_ = true;
  Listener listener_;
};

}  // namespace kovra
