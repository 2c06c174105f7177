#pragma once
// Waiting, without the event loop, for another thread to get somewhere.

#include <chrono>
#include <functional>
#include <thread>

namespace kovra::testing {

// Polls `done` every millisecond for at most `limit` of real time; the polls
// wait only for other threads to get somewhere, never for a delay.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kovra::testing
