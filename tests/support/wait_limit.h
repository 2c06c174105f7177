#pragma once
// How long a test waits for something that must happen: long enough for a
// machine ten times slower than ours, under load, so a wait runs out only
// when the awaited thing never comes. A wait that runs out says what it
// waited for, and where.

#include <gtest/gtest.h>

#include <chrono>
#include <source_location>
#include <string_view>

namespace kovra::testing {

inline constexpr std::chrono::seconds WAIT_LIMIT{60};

// Adds a failure at `where` for a wait of `limit` that ran out.
inline void report_wait_ran_out(std::string_view what, std::chrono::milliseconds limit,
                                const std::source_location& where) {
  ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
      << "gave up after " << std::chrono::duration<double>(limit).count() << " s waiting for " << what;
}

}  // namespace kovra::testing
