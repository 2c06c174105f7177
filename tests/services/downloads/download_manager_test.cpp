// The download manager's settings: what construction accepts and refuses,
// the defaults, and the records a download hands back.

#include "app/services/downloads/download_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include "app/transfers/http_transfer.h"
#include "tests/services/downloads/download_test_support.h"
#include "tests/support/temporary_folder.h"

namespace kovra {
namespace {

using testing::ScriptedEngine;
using transfers::TransferFailureKind;

constexpr double INF = std::numeric_limits<double>::infinity();

// Builds a manager against a fresh scripted engine and drops it at once, so only construction is
// tested. It returns "accepted" when construction succeeds and the InvalidValue message when it is
// refused. Any other exception escapes and fails the test.
std::string refusal(const DownloadManagerSettings& settings) {
  try {
    DownloadManager manager(std::make_shared<ScriptedEngine>(), settings);
    return "accepted";
  } catch (const InvalidValue& error) {
    return error.what();
  }
}

// The recovery timeout must be finite and in (0, 600]: 600 and 0.001 pass, while 600.5, 0,
// negatives, NaN and both infinities are refused. Retry delays must be a non-empty list of finite,
// non-negative values, so a single zero delay still passes.
TEST(DownloadManagerSettingsTest, RefusesABudgetOrDelaysItCannotKeep) {
  const std::vector<std::pair<double, std::string>> timeouts{
      {600.0, "accepted"},
      {0.001, "accepted"},
      {600.5, "invalid recovery timeout"},
      {0.0, "invalid recovery timeout"},
      {-1.0, "invalid recovery timeout"},
      {std::nan(""), "invalid recovery timeout"},
      {INF, "invalid recovery timeout"},
      {-INF, "invalid recovery timeout"},
  };
  for (const auto& [timeout, expected] : timeouts) {
    // The designated initializer leaves every other setting at its default, so only the timeout
    // varies; the streamed value names the failing case.
    EXPECT_EQ(refusal({.no_progress_timeout_seconds = timeout}), expected) << timeout;
  }
  const std::vector<std::pair<std::vector<double>, std::string>> delays{
      {{0.0}, "accepted"},
      {{}, "invalid retry delays"},
      {{1.0, -0.5}, "invalid retry delays"},
      {{1.0, std::nan("")}, "invalid retry delays"},
      {{INF}, "invalid retry delays"},
  };
  for (const auto& [values, expected] : delays) {
    EXPECT_EQ(refusal({.retry_delays = values}), expected) << ::testing::PrintToString(values);
  }
  // With both settings invalid, the timeout message wins, so the timeout is checked before the
  // delays.
  EXPECT_EQ(refusal({.retry_delays = {}, .no_progress_timeout_seconds = 0.0}), "invalid recovery timeout");
}

TEST(DownloadManagerSettingsTest, DefaultsToTheProgramsSettings) {
  // Only a resolver is given, so there is no relay resolver and can_relay is false.
  const DownloadManager plain(std::make_shared<ScriptedEngine>(), {.resolver = testing::GrantLog().resolver()});
  EXPECT_FALSE(plain.can_relay());
  // With no transient_attempts set, attempt_cap tests false, unlike the explicit caps below.
  EXPECT_FALSE(plain.attempt_cap());
  EXPECT_EQ(plain.retry_delays(), (std::vector<double>{1.0, 2.0, 4.0, 8.0, 15.0}));
  EXPECT_EQ(plain.no_progress_timeout(), 600.0);
  // Only the default sleep counts as interruptible, as the wrapped one below shows.
  EXPECT_TRUE(plain.interruptible_sleep()) << "the system's own sleep";

  // Any other sleep, even one that only calls the system's, is not.
  const DownloadManager wrapped(std::make_shared<ScriptedEngine>(),
                                {.sleep = [](double seconds) { std::this_thread::sleep_for(
                                     std::chrono::duration<double>(seconds)); }});
  EXPECT_FALSE(wrapped.interruptible_sleep());

  // A count of zero or below still gives a cap of 1, and a positive count is kept: 0 → 1, -3 → 1,
  // 4 → 4.
  for (const auto& [attempts, cap] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {-3, 1}, {4, 4}}) {
    const DownloadManager capped(std::make_shared<ScriptedEngine>(), {.transient_attempts = attempts});
    EXPECT_EQ(capped.attempt_cap(), cap) << attempts;
  }
}

TEST(DownloadManagerSettingsTest, DiscardsATasksPartialFilesThroughTheEngine) {
  testing::TemporaryFolder folder;
  const std::string task = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  // The file starts with the task id and ends in ".part", which has_task_checkpoint takes as this
  // task's checkpoint, as the ASSERT confirms before the discard.
  std::ofstream(folder.path() / (task + "_video_x.mp4.part")) << "partial";
  ASSERT_TRUE(transfers::HttpTransfer::has_task_checkpoint(folder.path(), task));
  const DownloadManager manager(std::make_shared<ScriptedEngine>(), {});
  manager.discard_partial(folder.path(), task);
  EXPECT_FALSE(transfers::HttpTransfer::has_task_checkpoint(folder.path(), task));
}

TEST(DownloadBatchFailureTest, CarriesItsKindAsItsOnlyText) {
  // The what() text is the kind in lower case, whatever the counts. Resources and the selected id
  // stay empty when the outcome does not set them.
  const DownloadBatchFailure failure(TransferFailureKind::UNAVAILABLE, {.completed_count = 0, .failed_count = 1});
  EXPECT_STREQ(failure.what(), "unavailable");
  EXPECT_TRUE(failure.completed_resources.empty());
  EXPECT_EQ(failure.selected_video_id, "");
  EXPECT_STREQ(DownloadBatchFailure(TransferFailureKind::TRANSIENT, {}).what(), "transient");
}

}  // namespace
}  // namespace kovra
