#pragma once
// The one analysis request in flight for the whole service: a slot that a
// worker tries to take for a short while and holds across one request.
// Built on a condition variable rather than a timed mutex, so that every
// acquisition is visible to the thread sanitizer.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace kovra {

class AnalysisSlot {
 public:
  // The slot held by one worker; released when the hold ends.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }

    explicit operator bool() const { return slot_ != nullptr; }
    void release();

   private:
    friend class AnalysisSlot;
    explicit Hold(AnalysisSlot* slot) : slot_(slot) {}
    AnalysisSlot* slot_ = nullptr;
  };

  AnalysisSlot() = default;
  AnalysisSlot(const AnalysisSlot&) = delete;
  AnalysisSlot& operator=(const AnalysisSlot&) = delete;

  // Takes the slot, waiting at most `limit` for it; an empty hold when it
  // stayed taken.
  Hold try_take_for(std::chrono::milliseconds limit);

 private:
  void give_back();

  std::mutex mutex_;
  std::condition_variable freed_;
  bool taken_ = false;
};

}  // namespace kovra
