#pragma once
// What the download page's notice line says of the page itself once nothing
// the user did has more to say: it never calls the page ready while tasks
// run, it says so while running tasks wait on a service that cannot be
// reached (a download that moves on its own does not wait on it), and it
// takes such a line back once it no longer holds. Other
// notices (the outcome of a submission, a refusal, a failed action) stay
// until something replaces them.

#include <optional>
#include <string>
#include <string_view>

namespace kovra {

inline constexpr std::string_view READY_NOTICE = "就绪，等待添加素材";
inline constexpr std::string_view WORKING_NOTICE = "任务执行中";
inline constexpr std::string_view SERVICE_UNREACHABLE_NOTICE = "无法连接 Kovra 服务，正在自动重试";

struct LineNotice {
  std::string text;
  std::string role;  // "success", "warning", "error" or "muted"
  bool operator==(const LineNotice&) const = default;
};

struct PageActivity {
  // A task is queued or running.
  bool tasks_running = false;
  // A running task waits on the service (waits_on_service in
  // app/services/tasks/task_service.h): for its analysis, or between two
  // tries of its download.
  bool tasks_waiting = false;
  // The current batch still runs (a paused task keeps it running).
  bool batch_active = false;
  // The service answered the last exchange that reached for it.
  bool service_reachable = true;

  bool working() const { return tasks_running || batch_active; }
  bool waiting_on_service() const { return tasks_waiting && !service_reachable; }
};

// What the line says of the page itself: the unreachable notice while
// running tasks wait on the service, "任务执行中" while work goes on, and
// `idle` (the account's notice) otherwise.
LineNotice page_status(const PageActivity& activity, const LineNotice& idle);

// The notice that replaces the line's `shown` text, or nothing to leave it:
//   - the unreachable notice when running tasks begin to wait on the service
//     (`was_waiting`: they already did at the last look);
//   - "任务执行中" for a line that calls the page ready, or still says the
//     service cannot be reached, while work goes on;
//   - `idle` (the account's notice) for a line that still says either of
//     those once the work has ended.
std::optional<LineNotice> status_notice(const PageActivity& activity, bool was_waiting, std::string_view shown,
                                        const LineNotice& idle);

}  // namespace kovra
