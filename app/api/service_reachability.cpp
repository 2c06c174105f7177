/*
 * Tracks under one mutex whether the backend was last found reachable, notifying a listener only
 * when the state flips.
 */
#include "app/api/service_reachability.h"

namespace kovra {

// Name resolution, connection and time-limit failures mean unreachable; every other kind returns
// false.
bool ServiceReachability::means_unreachable(HttpFailureKind kind) {
  switch (kind) {
    case HttpFailureKind::NAME_RESOLUTION:
    case HttpFailureKind::CONNECT_FAILED:
    case HttpFailureKind::CONNECT_TIMEOUT:
    case HttpFailureKind::WRITE_TIMEOUT:
    case HttpFailureKind::READ_TIMEOUT:
    case HttpFailureKind::POOL_TIMEOUT:
      return true;
    default:
      return false;
  }
}

void ServiceReachability::record_failure(HttpFailureKind kind) {
  if (means_unreachable(kind)) record(false);
}

bool ServiceReachability::reachable() const {
  const std::lock_guard lock(mutex_);
  return reachable_;
}

void ServiceReachability::set_listener(Listener listener) {
  const std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

// Recording the current value again does nothing, so the listener hears only flips; a throwing
// listener is ignored.
void ServiceReachability::record(bool reachable) {
  const std::lock_guard lock(mutex_);
  if (reachable_ == reachable) return;
  reachable_ = reachable;
  if (!listener_) return;
  try {
    listener_(reachable);
  } catch (...) {
    // The news is lost for this change; the state itself is kept.
  }
}

}  // namespace kovra
