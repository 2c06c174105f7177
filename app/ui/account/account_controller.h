#pragma once
// The window's account side: one account operation at a time on the window's
// worker pool (restore and the start-up reconnect, sign-in, sign-out, the
// quota sync after the daily reset, signed-in web pages; the purchase
// window's operations go through the same runner), the account state
// shown in the header, and the navigation notice beside the workspace tabs.
// The window owns the widgets and timers it works with and hands them over in
// AccountView; every member runs on the UI thread.

#include <QObject>
#include <QString>
#include <any>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/domain/account.h"
#include "app/domain/errors.h"
#include "app/models/account_state.h"
#include "app/models/task_state.h"
#include "app/services/account/account_session.h"
#include "app/services/tasks/task_service.h"
#include "app/ui/common/call_pool.h"
#include "app/ui/common/slot_guard.h"
#include "app/ui/common/window_prompts.h"

class QLabel;
class QPushButton;
class QTimer;
class QWidget;

namespace kovra {

class AccountHeader;

struct AccountView {
  QWidget* window = nullptr;  // parent of the boxes and the sign-in form
  AccountHeader* header = nullptr;
  QPushButton* reconnect_button = nullptr;
  QLabel* navigation_label = nullptr;
  QTimer* reconnect_timer = nullptr;   // single-shot
  QTimer* quota_sync_timer = nullptr;  // single-shot
};

// What the account side asks of the rest of the window.
struct AccountHooks {
  std::function<void(const QString& text, const QString& role)> set_notice;
  std::function<void()> sync_primary_action;
  std::function<void()> refresh_metrics;
  // Whether the download page works: a task queued or running, or a task
  // of the current batch unfinished. Then an applied state does not call
  // the page ready.
  std::function<bool()> page_working;
  // The ids of the window's unfinished tasks, oldest first (logout
  // suspends them).
  std::function<std::vector<std::string>()> active_task_ids;
  // The purchase window: close it without a refresh (sign-out, another
  // identity, an invalid session, the window's close), whether one is open,
  // and its account refresh once the runner is free for it.
  std::function<void()> close_subscription;
  std::function<bool()> subscription_open;
  std::function<void()> refresh_subscription_account;
};

struct AccountClocks {
  std::function<double()> quota_sync_clock;           // seconds, monotonic
  std::function<double()> quota_sync_jitter_seconds;  // 15 to 180
  std::function<double()> reconnect_factor;           // 1.0 to 1.2
};

class AccountController : public QObject {
  Q_OBJECT

 public:
  AccountController(std::shared_ptr<AccountSession> session, TaskService& task_service, CallPool& pool,
                    AccountView view, AccountHooks hooks, AccountClocks clocks, std::shared_ptr<WindowPrompts> prompts,
                    SignInPrompt sign_in, UrlOpener url_opener, QObject* parent = nullptr);

  const AccountState& account() const { return account_; }
  bool busy() const { return busy_; }
  bool follow_up_pending() const { return static_cast<bool>(next_action_); }
  bool navigation_active() const { return navigation_active_; }
  const std::optional<FirstPartyLinks>& links() const { return links_; }
  // The notice line of the current state once the download page is idle
  // (text and role): ready, quota used up, or the service in trouble.
  std::pair<QString, QString> idle_notice() const;

  // Shows the initial (verifying) state; the window calls it once its
  // header exists.
  void apply_account(const AccountState& account);

  // Entry points the window wires to the header, the task engine, the
  // reconnect button and its timers.
  // The form stays open while the sign-in call runs and after a refusal,
  // which it shows itself (no message box); it closes on success.
  void show_login_dialog(std::function<void()> after_login = {});
  void show_account();
  void confirm_logout();
  bool open_legal_link(const QString& url);
  void open_authenticated_web_target(const std::string& target, bool allow_relogin = true);
  void restore_account(bool scheduled = false, bool startup = false);
  void retry_startup_connection();
  void reconnect_account();
  void run_scheduled_quota_sync();
  void on_quota_updated(const QuotaSummary& summary);

  // Close handling: stops the reconnect and the quota sync and drops any
  // pending follow-up.
  void close();

  // The runner the purchase window's operations use too: `function` runs on
  // the pool (skipped once the window closes), `succeeded` or `failed`
  // (default: the account error handling under `error_title`) on the UI
  // thread while the window is open, then the release. The caller has set
  // the operation busy.
  using Handler = std::function<void(const std::exception_ptr&)>;
  // `ended`, when given, takes the release's place: it runs last and
  // releases the operation itself when it ends.
  template <typename Result>
  void run_account_call(std::function<Result()> function, std::function<void(const Result&)> succeeded,
                        const std::string& error_title, Handler failed = {}, std::function<void()> ended = {});
  // Whether an owner may start an operation now.
  bool entry_refused() const { return services_closed() || busy_ || static_cast<bool>(next_action_); }
  // True once the window's close handling has begun.
  bool services_closed() const { return pool_.closed(); }
  // While set, busy messages go to the navigation notice.
  void set_navigation_active(bool active) { navigation_active_ = active; }
  // Stops a pending automatic start-up reconnect; `keep_available` keeps
  // the manual reconnect offered when it was.
  void cancel_startup_reconnect(bool keep_available = false);
  // The purchase window's refresh waits for the current operation.
  void set_subscription_refresh_due(bool due) { subscription_refresh_due_ = due; }
  bool subscription_refresh_due() const { return subscription_refresh_due_; }
  void on_account_snapshot(const AccountSnapshot& snapshot);
  void on_account_error(const std::string& title, const std::exception_ptr& error);

  // The release that ends the current operation.
  void release_account_operation();
  void set_account_busy(bool busy, const QString& message = {});
  void set_account_navigation_notice(const QString& text, const QString& role = QStringLiteral("muted"));

  // Receives what a timer's handler lets escape.
  void set_error_sink(ErrorSink sink) { error_sink_ = std::move(sink); }

  // State the tests read.
  struct ReconnectState {
    bool active;
    bool available;
    int attempts;
    int generation;
    bool due;
  };
  ReconnectState reconnect_state() const;
  struct QuotaSyncState {
    bool due;
    std::optional<DateTime> scheduled_reset_at;
    std::optional<DateTime> last_synced_reset_at;
    int attempts;
    bool attempt_in_flight;
    double window_deadline;
  };
  QuotaSyncState quota_sync_state() const;

 private:
  void continue_account_navigation();
  void on_startup_reconnect_snapshot(const std::optional<AccountSnapshot>& snapshot, int generation);
  void on_startup_reconnect_error(const std::exception_ptr& error, int generation);
  void schedule_quota_sync(const AccountSnapshot& snapshot);
  void on_scheduled_quota_sync_error(const std::exception_ptr& error);
  struct SignInForm;
  void start_login(const std::shared_ptr<SignInForm>& form, const Credentials& credentials,
                   const std::function<void()>& after_login);
  void on_login_snapshot(const AccountSnapshot& snapshot, const std::shared_ptr<SignInForm>& form,
                         const std::function<void()>& after_login);
  void on_login_refused(const std::exception_ptr& error, const std::shared_ptr<SignInForm>& form);
  void end_login_call(const std::shared_ptr<SignInForm>& form);
  void on_web_session_url(const std::string& url);
  void on_web_session_error(const std::exception_ptr& error, const std::string& target, bool allow_relogin);
  void close_subscription();
  void notice(const QString& text, const QString& role);
  void guarded(const std::function<void()>& body);

  std::shared_ptr<AccountSession> session_;
  TaskService& task_service_;
  CallPool& pool_;
  AccountView view_;
  AccountHooks hooks_;
  AccountClocks clocks_;
  std::shared_ptr<WindowPrompts> prompts_;
  SignInPrompt sign_in_;
  UrlOpener url_opener_;
  ErrorSink error_sink_;

  AccountState account_;
  std::optional<FirstPartyLinks> links_;
  std::string subject_id_;
  bool busy_ = false;
  std::function<void()> next_action_;
  bool navigation_active_ = false;
  bool subscription_refresh_due_ = false;

  // Read by the guarded restore on a worker thread.
  struct ReconnectCycle {
    std::atomic<bool> active{true};
    std::atomic<int> generation{0};
  };
  std::shared_ptr<ReconnectCycle> cycle_ = std::make_shared<ReconnectCycle>();
  bool reconnect_available_ = false;
  int reconnect_attempts_ = 0;
  bool reconnect_due_ = false;

  bool quota_sync_due_ = false;
  std::optional<DateTime> scheduled_quota_reset_at_;
  std::optional<DateTime> last_quota_sync_reset_at_;
  int quota_sync_attempts_ = 0;
  bool quota_sync_attempt_in_flight_ = false;
  double quota_sync_window_deadline_ = 0.0;
};

template <typename Result>
inline void AccountController::run_account_call(std::function<Result()> function,
                                                std::function<void(const Result&)> succeeded,
                                                const std::string& error_title, Handler failed,
                                                std::function<void()> ended) {
  std::shared_ptr<std::atomic<bool>> closed = pool_.closed_flag();
  Handler on_error =
      failed ? std::move(failed)
             : Handler([this, error_title](const std::exception_ptr& error) { on_account_error(error_title, error); });
  pool_.start(
      [closed, function = std::move(function)]() -> std::any {
        if (closed->load()) return {};
        return std::any(function());
      },
      [this, succeeded = std::move(succeeded)](const std::any& result) {
        if (services_closed() || !result.has_value()) return;
        succeeded(std::any_cast<const Result&>(result));
      },
      [this, on_error = std::move(on_error)](const std::exception_ptr& error) {
        if (services_closed()) return;
        on_error(error);
      },
      [this, ended = std::move(ended)] {
        if (ended) {
          ended();
        } else {
          release_account_operation();
        }
      });
}

// The ClientError carried by `error`, or ANALYSIS_BUSY (or `otherwise`) for
// any other failure.
ClientError client_error_of(const std::exception_ptr& error, ErrorCode otherwise = ErrorCode::ANALYSIS_BUSY);

}  // namespace kovra
