// Worker-pool calls on real pool threads: the outcome comes back to this
// thread, result or error first and finished last.

#include "app/ui/common/call_pool.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "app/domain/errors.h"
#include "tests/support/event_waits.h"

namespace kovra {
namespace {

// Each call runs its work on a pool thread; its result or error handler, then its finished
// handler, run here as events are processed.
TEST(CallPoolTest, ResultsAndErrorsArriveBeforeFinished) {
  CallPool pool;
  std::vector<std::string> seen;
  bool event_set_when_finished = false;
  std::shared_ptr<CompletionEvent> event;
  pool.start([] { return std::any(std::string("announcement")); },
             [&](const std::any& result) { seen.push_back(std::any_cast<std::string>(result)); },
             [&](const std::exception_ptr&) { seen.push_back("failed"); },
             [&] {
               seen.push_back("finished");
               // This records whether the call's own completion event has already left the pool's
               // unfinished list when finished runs.
               event_set_when_finished = pool.unfinished_events().empty();
             });
  // Alone in flight, so that no other call's outcome can come between its
  // result and its end, and its own event is the only one the check sees.
  ASSERT_TRUE(testing::process_until([&] { return pool.calls_in_flight() == 0; }, "the first call to end"));
  const ClientError raised(ErrorCode::NETWORK_UNSTABLE);
  // The work throws a ClientError, which the error handler gets back by rethrowing the
  // exception_ptr and catching the typed error.
  pool.start([raised]() -> std::any { throw raised; }, [&](const std::any&) { seen.push_back("succeeded"); },
             [&](const std::exception_ptr& error) {
               try {
                 std::rethrow_exception(error);
               } catch (const ClientError& client_error) {
                 seen.push_back(client_error.repr());
               }
             },
             [&] { seen.push_back("finished"); });
  // The work returns an empty std::any, and the error handler is left empty.
  pool.start([] { return std::any(); },
             [&](const std::any& result) { seen.push_back(result.has_value() ? "value" : "empty"); }, {},
             [&] { seen.push_back("finished"); });
  EXPECT_TRUE(testing::process_until([&] { return pool.calls_in_flight() == 0; }, "the other two calls to end"));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "finished"), 3);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "announcement"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "ClientError(code='NETWORK_UNSTABLE')"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "empty"), seen.end());
  // The second and third calls may interleave, so only the first call's adjacency is checked: its
  // result must be followed directly by its finished.
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    if (seen[i] == "announcement") {
      EXPECT_EQ(seen[i + 1], "finished");
    }
  }
  EXPECT_TRUE(event_set_when_finished);
}

TEST(CallPoolTest, AHandlerThatThrowsReachesTheSink) {
  std::vector<std::function<void()>> jobs;
  // The second argument receives each job, and the test keeps it instead of running it, so the
  // work runs only when the test calls it.
  CallPool pool(nullptr, [&](std::function<void()> job) { jobs.push_back(std::move(job)); });
  std::exception_ptr sunk;
  pool.set_error_sink([&](const std::exception_ptr& error) { sunk = error; });
  pool.start([] { return std::any(1); }, [](const std::any&) { throw ClientError(ErrorCode::INTERNAL_ERROR); }, {});
  EXPECT_EQ(pool.unfinished_events().size(), 1u);
  // Running the kept job by hand drives the call; the handler's ClientError reaches the sink and
  // the call stops counting as in flight.
  jobs.front()();
  EXPECT_TRUE(sunk);
  EXPECT_EQ(pool.calls_in_flight(), 0u);
}

}  // namespace
}  // namespace kovra
