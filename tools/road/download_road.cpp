/*
 * Drives one run of the road: run_download_road signs in and prints the account, and run_tasks
 * hands every link to a FunctionalTaskService in one create_tasks call and starts the tasks.
 * Afterwards the account is refreshed and the session logged out, whatever the tasks did. Progress
 * reaches a TaskBoard by two paths: task_updated signals go straight to board.report, while lines
 * from observed_downloads are queued onto the loop's thread through a local QObject. A QEventLoop
 * spins until the board reports every tracked task finished, and the board's completed count
 * decides the exit status.
 */
#include "tools/road/download_road.h"

#include <QEventLoop>
#include <QObject>
#include <exception>
#include <memory>

#include "app/domain/errors.h"
#include "app/services/downloads/quality_policy.h"
#include "app/services/tasks/functional_task_service.h"
#include "tools/road/road_text.h"
#include "tools/road/task_board.h"

namespace kovra::road {
namespace {

// Tells the main thread a line about a task; safe from any thread.
using Notify = std::function<void(const std::string& task_id, const std::string& line)>;

// The manager's downloads as the service hands them over, with what the
// road shows of them: the title and candidates at the start, each refreshed
// analysis, and the video chosen.
TaskDownloads observed_downloads(std::shared_ptr<DownloadManager> manager, Notify notify) {
  TaskDownloads downloads = task_downloads(std::move(manager));
  // Wraps the manager's download so each call first prints the title and the candidates in the
  // order order_video_candidates gives. It then forwards a copy of the options whose refresh hook
  // announces each re-analysis before calling the original hook.
  downloads.download = [inner = downloads.download, notify](const AnalysisResult& result,
                                                            const DownloadOptions& options) {
    const std::vector<VideoCandidate> ordered = order_video_candidates(result.videos());
    notify(options.task_id, "标题：" + printable(result.title().empty() ? "（无标题）" : result.title()));
    notify(options.task_id, "候选视频：" + std::to_string(ordered.size()) + " 个，按优先顺序");
    for (std::size_t i = 0; i < ordered.size(); ++i) {
      notify(options.task_id, "  " + std::to_string(i + 1) + ". " + candidate_text(ordered[i]));
    }
    // A copy is needed because options arrives const, so the wrapped hook cannot be set on it.
    DownloadOptions watched = options;
    watched.refresh_analysis_with_budget = [refresh = options.refresh_analysis_with_budget, notify,
                                            id = options.task_id](const BudgetCheck& remaining,
                                                                  const ControlWait& wait_ready) {
      notify(id, "下载授权已失效，正在重新解析");
      return refresh(remaining, wait_ready);
    };
    const DownloadOutcome outcome = inner(result, watched);
    // The chosen video is named by matching its id against the ordered list; when no candidate
    // matches, nothing is printed.
    for (const VideoCandidate& video : ordered) {
      if (video.candidate_id() == outcome.selected_video_id) notify(options.task_id, "已选用：" + candidate_text(video));
    }
    return outcome;
  };
  return downloads;
}

void show_account(const AccountSnapshot& account, std::ostream& out) {
  out << "登录成功：" << printable(account.display_email()) << " · " << quota_text(account.quota()) << "\n";
  out << "  订阅：" << entitlement_text(account.entitlement()) << "\n";
  out << "  永久额度：";
  if (account.permanent_quota().scope() == QuotaScope::NONE) {
    out << "无\n";
  } else {
    out << account.permanent_quota().remaining() << "/" << account.permanent_quota().limit() << "\n";
  }
}

// Runs the links as one submission; answers how many were published.
std::size_t run_tasks(const RoadComponents& components, const RoadRequest& request, const AccountSnapshot& account,
                      std::ostream& out, bool terminal) {
  // The receiver for queued notes and the context of both connections, so nothing is delivered to
  // board or loop once this function has returned.
  QObject context;
  TaskBoard board(out, terminal);
  // Lines are queued rather than written here so that board is only touched on the thread running
  // the event loop.
  const Notify notify = [&context, &board](const std::string& task_id, const std::string& line) {
    QMetaObject::invokeMethod(&context, [&board, task_id, line] { board.note(task_id, line); }, Qt::QueuedConnection);
  };

  TaskServiceOptions options;
  // no_pauses zeroes the spacing between batch requests; otherwise only the AI-stage pause is set
  // and the default spacing stays.
  if (request.no_pauses) {
    options.batch_request_spacing_seconds = 0.0;
  } else {
    options.ai_stage_delay_seconds = uniform_ai_stage_pause();
  }
  // No recovery store: the road's tasks live for this run only.
  FunctionalTaskService service(TaskServiceCollaborators{.analysis_gateway = components.session,
                                                         .downloads = observed_downloads(components.downloads, notify),
                                                         .machine_digest = development_device_digest(),
                                                         .client_version = KOVRA_ROAD_CLIENT_VERSION},
                                std::move(options));
  service.set_recovery_subject(account.quota().scope(), account.subject_id(), account.display_email());

  QEventLoop loop;
  // Each update redraws the board; once every tracked task has ended, the loop is told to quit.
  QObject::connect(&service, &TaskService::task_updated, &context, [&](const DownloadTask& task) {
    board.report(task);
    if (board.finished()) loop.quit();
  });
  QObject::connect(&service, &TaskService::session_invalidated, &context,
                   [&] { board.say("登录已失效，请重新登录"); });

  std::string material;
  // All links go into one newline-separated text so that create_tasks receives them as a single
  // submission.
  for (const std::string& link : request.links) material += link + "\n";
  std::vector<DownloadTask> created;
  try {
    created = service.create_tasks(material, request.output_dir);
  } catch (const ClientError& error) {
    out << "无法创建任务：" << client_error_text(error) << std::endl;
    return 0;
  }
  out << "\n";
  // The tasks are tracked before start_all so that report and finished know them from the first
  // update.
  board.track(created, request.links);
  service.start_all(created);
  // Skipped when every task already ended during start_all, because a quit issued before exec
  // would not stop a loop started afterwards.
  if (!board.finished()) loop.exec();
  board.close();
  service.shutdown(true);
  return board.completed();
}

}  // namespace

int run_download_road(const RoadComponents& components, const RoadRequest& request, std::ostream& out, bool terminal) {
  out << "保存目录：" << printable(request.output_dir.string()) << "\n";
  std::optional<AccountSnapshot> account;
  try {
    account.emplace(components.session->login(request.email, request.password));
    show_account(*account, out);
  } catch (const ClientError& error) {
    out << "登录失败：" << client_error_text(error) << std::endl;
    return 1;
  }

  const std::size_t published = run_tasks(components, request, *account, out, terminal);

  out << "\n";
  try {
    // Runs even when tasks failed; a refresh or logout error is only reported and never changes
    // the exit status.
    const AccountSnapshot refreshed = components.session->refresh_account();
    out << "剩余额度：" << quota_text(refreshed.quota());
    if (refreshed.permanent_quota().scope() != QuotaScope::NONE) out << " · " << quota_text(refreshed.permanent_quota());
    out << "\n";
  } catch (const ClientError& error) {
    out << "无法刷新账号：" << client_error_text(error) << "\n";
  }
  try {
    components.session->logout();
    out << "已退出登录\n";
  } catch (const ClientError& error) {
    out << "退出登录失败：" << client_error_text(error) << "\n";
  }
  out << "完成：" << published << "/" << request.links.size() << " 个链接已下载" << std::endl;
  // For example, 3 links with 2 published prints 2/3 and returns 1.
  return published == request.links.size() ? 0 : 1;
}

}  // namespace kovra::road
