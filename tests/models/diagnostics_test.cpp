/*
 * These tests check copyable_task_diagnostics. A failed task full of private text (title, folder,
 * link, error message, file name) must render to one fixed seven-member JSON text that contains
 * none of that text. Any id, error code, reason, stage or status outside the accepted forms is
 * replaced by a placeholder. The output is compared byte for byte and is also re-parsed strictly.
 */
#include "app/models/diagnostics.h"

#include <gtest/gtest.h>

#include "app/domain/json.h"
#include "app/models/task_state.h"

namespace kovra {
namespace {

constexpr const char* TASK_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* REQUEST_ID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Every private field holds text that the diagnostics must leave out. set_failed receives a
// message with a URL in it along with the code, and the request id and reason are set directly on
// the task.
DownloadTask failed_task() {
  DownloadTask task({.id = TASK_ID,
                     .title = "我的视频 标题",
                     .output_dir = "/home/someone/RororIzDownloads",
                     .media = {.video_count = 1},
                     .submitted_link = "https://v.example.com/abc?secret=1"});
  task.set_stage(TaskStage::DOWNLOADING);
  task.set_failed("下载通道暂时异常 https://cdn.example/x", "NETWORK_UNSTABLE");
  task.diagnostic_id = REQUEST_ID;
  task.diagnostic_reason = "CAPACITY_BUSY";
  task.downloaded_files = {"private-name.mp4"};
  return task;
}

TEST(TaskDiagnostics, WritesSevenMembersInFixedLayout) {
  const DownloadTask task = failed_task();
  const std::string text = copyable_task_diagnostics(task);
  EXPECT_EQ(text,
            "{\n"
            "  \"diagnostics_version\": 1,\n"
            "  \"task_id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
            "  \"control_request_id\": \"7c9e6679-7425-40de-944b-e07fc1f90ae7\",\n"
            "  \"stage\": \"downloading\",\n"
            "  \"status\": \"failed\",\n"
            "  \"error_code\": \"NETWORK_UNSTABLE\",\n"
            "  \"reason\": \"CAPACITY_BUSY\"\n"
            "}");
  // Calling twice on the same task gives the same text, so nothing time- or run-dependent enters
  // the output.
  EXPECT_EQ(copyable_task_diagnostics(task), text);
  for (const char* hidden : {"我的视频", "RororIzDownloads", "v.example.com", "cdn.example", "private-name"}) {
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
  }
}

TEST(TaskDiagnostics, AnythingOutsideTheKnownFormsBecomesAPlaceholder) {
  // These ids are rejected: empty, upper case, braces, surrounding spaces, version digit 1 instead
  // of 4, variant digit c, and a trailing newline.
  const std::string bad_ids[] = {
      "",
      "0F8FAD5B-D9CB-469F-A165-70867728950E",
      "{0f8fad5b-d9cb-469f-a165-70867728950e}",
      " 0f8fad5b-d9cb-469f-a165-70867728950e ",
      "0f8fad5b-d9cb-169f-a165-70867728950e",
      "0f8fad5b-d9cb-469f-c165-70867728950e",
      "0f8fad5b-d9cb-469f-a165-70867728950e\n",
  };
  // Codes are matched exactly and case-sensitively: lower case, a trailing space, an empty string
  // or INTERRUPTED all give "unknown", while INTERNAL_ERROR is passed through.
  const std::pair<std::string, std::string> codes[] = {
      {"", "unknown"},
      {"INTERRUPTED", "unknown"},
      {"network_unstable", "unknown"},
      {"NETWORK_UNSTABLE ", "unknown"},
      {"INTERNAL_ERROR", "INTERNAL_ERROR"},
  };
  // The reason placeholder is upper-case "UNKNOWN", unlike the lower-case "unknown" used for the
  // other members.
  const std::pair<std::string, std::string> reasons[] = {
      {"", "UNKNOWN"}, {"capacity_busy", "UNKNOWN"}, {"SOMETHING_NEW", "UNKNOWN"}, {"DELIVERY_FAILED", "DELIVERY_FAILED"}};

  for (const std::string& id : bad_ids) {
    DownloadTask task = failed_task();
    task.id = id;
    // The task id and the request id get the same bad value, so both placeholders are checked on
    // every pass.
    task.diagnostic_id = id;
    const Json parsed = json::parse_strict(copyable_task_diagnostics(task));
    EXPECT_EQ(parsed["task_id"], "unknown") << id;
    EXPECT_EQ(parsed["control_request_id"], "unknown") << id;
  }
  for (const auto& [code, shown] : codes) {
    DownloadTask task = failed_task();
    task.error_code = code;
    EXPECT_EQ(json::parse_strict(copyable_task_diagnostics(task))["error_code"], shown) << code;
  }
  for (const auto& [reason, shown] : reasons) {
    DownloadTask task = failed_task();
    task.diagnostic_reason = reason;
    EXPECT_EQ(json::parse_strict(copyable_task_diagnostics(task))["reason"], shown) << reason;
  }

  DownloadTask out_of_range = failed_task();
  // Stage and status are cast from integers outside their enumerators, and the id is invalid
  // UTF-8. All three become "unknown", the output still parses strictly, and the version stays an
  // integer.
  out_of_range.stage = static_cast<TaskStage>(99);
  out_of_range.status = static_cast<TaskStatus>(-1);
  out_of_range.id = "\xff\xfe not utf-8";
  const Json parsed = json::parse_strict(copyable_task_diagnostics(out_of_range));
  EXPECT_EQ(parsed["stage"], "unknown");
  EXPECT_EQ(parsed["status"], "unknown");
  EXPECT_EQ(parsed["task_id"], "unknown");
  EXPECT_TRUE(parsed["diagnostics_version"].is_number_integer());
}

}  // namespace
}  // namespace kovra
