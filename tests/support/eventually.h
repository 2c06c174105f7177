#pragma once
// Waiting, without the event loop, for another thread to get somewhere.

#include <chrono>
#include <functional>
#include <source_location>
#include <string_view>
#include <thread>

#include "tests/support/wait_limit.h"

namespace kovra::testing {

// Polls `done` every millisecond until it holds (true), or for at most
// `limit` of real time: then a failure at the caller's line says what it
// waited for, and the answer is false. The polls wait only for other threads
// to get somewhere, never for a delay.
inline bool eventually(const std::function<bool()>& done, std::string_view what = "the condition to hold",
                       std::chrono::milliseconds limit = WAIT_LIMIT,
                       const std::source_location where = std::source_location::current()) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      report_wait_ran_out(what, limit, where);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kovra::testing
