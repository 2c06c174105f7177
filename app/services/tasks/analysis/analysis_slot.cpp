/*
 * Implements the service-wide slot as a flag under a mutex: try_take_for waits on the condition
 * variable, up to the limit, for the flag to clear. A Hold gives the slot back when it is
 * released, replaced by a move or destroyed.
 */
#include "app/services/tasks/analysis/analysis_slot.h"

#include <utility>

namespace kovra {

AnalysisSlot::Hold& AnalysisSlot::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::exchange(other.slot_, nullptr);
  }
  return *this;
}

void AnalysisSlot::Hold::release() {
  if (slot_) std::exchange(slot_, nullptr)->give_back();
}

AnalysisSlot::Hold AnalysisSlot::try_take_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // A timeout returns an empty hold and leaves taken_ untouched.
  if (!freed_.wait_for(lock, limit, [this] { return !taken_; })) return Hold();
  taken_ = true;
  return Hold(this);
}

void AnalysisSlot::give_back() {
  {
    const std::lock_guard lock(mutex_);
    taken_ = false;
  }
  freed_.notify_one();
}

}  // namespace kovra
