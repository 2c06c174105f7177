/*
 * Runs the window's account operations one at a time and keeps the header, the navigation notice
 * and the purchase window in step with their answers. An operation sets busy_ and runs its call on
 * the pool through run_account_call. Its release either clears busy_, or uses a zero-delay timer
 * to start the one pending thing it finds: a follow-up in next_action_, the purchase window's
 * refresh, a due quota sync or a due reconnect. Every account answer passes through
 * on_account_snapshot, and every failure passes through on_account_error. The start-up reconnect
 * shares an atomic active flag and a generation counter with its worker calls, so an answer from
 * an older cycle is dropped.
 */
#include "app/ui/account/account_controller.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "app/domain/text.h"
#include "app/services/account/account_presentation.h"
#include "app/services/account/quota_sync.h"
#include "app/theme/style_sheet.h"
#include "app/ui/account/account_header.h"
#include "app/ui/common/plain_text.h"
#include "app/ui/widgets/legal_link_bar.h"

namespace kovra {
namespace {

// Short form of qt_text for the many string_view texts below.
QString q(std::string_view text) { return qt_text(text); }

// The error and warning roles each get their own colour; every other role, "muted" included, falls
// to the third.
const char* navigation_colour(const QString& role) {
  if (role == QLatin1String("error")) return "#DC2626";
  if (role == QLatin1String("warning")) return "#B45309";
  return "#64748B";
}

// The first legal link whose address ends in "/user/invite"; an empty string when none does.
QString invite_url() {
  for (const LegalLink& link : legal_links()) {
    if (link.address.endsWith(QStringLiteral("/user/invite"))) return link.address;
  }
  return {};
}

// A network failure gets its own fixed sign-in text, and every other code gets the general user
// message. The navigation notice and the form's refused signal both use this, so they show the
// same words.
QString login_refusal_text(ErrorCode code) {
  return code == ErrorCode::NETWORK_UNSTABLE ? QStringLiteral("登录网络连接失败，请检查网络后重试")
                                             : q(user_message(code));
}

}  // namespace

// Rethrows only to inspect the type. A ClientError comes back as it is. Any other exception, and
// also a null pointer (nothing is thrown, so the try falls through), becomes
// ClientError(otherwise). For example, a std::runtime_error with the default argument yields
// ANALYSIS_BUSY.
ClientError client_error_of(const std::exception_ptr& error, ErrorCode otherwise) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ClientError& client_error) {
    return client_error;
  } catch (...) {
  }
  return ClientError(otherwise);
}

AccountController::AccountController(std::shared_ptr<AccountSession> session, TaskService& task_service, CallPool& pool,
                                     AccountView view, AccountHooks hooks, AccountClocks clocks,
                                     std::shared_ptr<WindowPrompts> prompts, SignInPrompt sign_in, UrlOpener url_opener,
                                     QObject* parent)
    : QObject(parent),
      session_(std::move(session)),
      task_service_(task_service),
      pool_(pool),
      view_(view),
      hooks_(std::move(hooks)),
      clocks_(std::move(clocks)),
      prompts_(std::move(prompts)),
      sign_in_(std::move(sign_in)),
      url_opener_(std::move(url_opener)),
      account_(verifying_account_state()) {
  // Both timers fire once, because each run re-arms them itself with a fresh delay (reconnect
  // backoff, quota heartbeat).
  view_.reconnect_timer->setSingleShot(true);
  view_.quota_sync_timer->setSingleShot(true);
  // Timer slots run through guarded, so anything they let escape goes to the sink given by
  // set_error_sink.
  connect(view_.reconnect_timer, &QTimer::timeout, this, [this] { guarded([this] { retry_startup_connection(); }); });
  connect(view_.quota_sync_timer, &QTimer::timeout, this, [this] { guarded([this] { run_scheduled_quota_sync(); }); });
}

void AccountController::guarded(const std::function<void()>& body) { run_guarded(error_sink_, body); }

// Without a set_notice hook the text is dropped.
void AccountController::notice(const QString& text, const QString& role) {
  if (hooks_.set_notice) hooks_.set_notice(text, role);
}

// ---- The account operation runner ----

void AccountController::release_account_operation() {
  // Once the window has closed, only the flags are cleared: no widget is touched and no further
  // work is queued.
  if (services_closed()) {
    busy_ = false;
    next_action_ = nullptr;
    return;
  }
  // Controls stay disabled after this if next_action_ is set (see set_account_busy), so nothing
  // else can start before the follow-up runs.
  set_account_busy(false);
  // Only one pending thing is started per release, in this priority order. Each starts from the
  // event loop after the current handler unwinds, and the operation it starts ends in a release of
  // its own, which then picks the next thing.
  if (next_action_) {
    QTimer::singleShot(0, this, [this] { guarded([this] { continue_account_navigation(); }); });
  } else if (subscription_refresh_due_) {
    QTimer::singleShot(0, this, [this] {
      guarded([this] {
        if (hooks_.refresh_subscription_account) {
          hooks_.refresh_subscription_account();
        } else {
          // Without a hook the flag is cleared here; otherwise every later release would keep
          // choosing this branch, and quota sync and reconnect would never run.
          subscription_refresh_due_ = false;
        }
      });
    });
  } else if (quota_sync_due_) {
    // Cleared before scheduling. retry_startup_connection clears reconnect_due_ itself, which is
    // why that flag is not cleared here.
    quota_sync_due_ = false;
    QTimer::singleShot(0, this, [this] { guarded([this] { run_scheduled_quota_sync(); }); });
  } else if (reconnect_due_) {
    QTimer::singleShot(0, this, [this] { guarded([this] { retry_startup_connection(); }); });
  }
}

void AccountController::continue_account_navigation() {
  // The action is moved out and the member cleared before it runs. Actions such as
  // show_login_dialog check entry_refused, which would otherwise refuse them because of their own
  // pending follow-up.
  std::function<void()> action = std::move(next_action_);
  next_action_ = nullptr;
  if (!services_closed() && action) action();
}

void AccountController::set_account_busy(bool busy, const QString& message) {
  busy_ = busy;
  // A queued follow-up counts as busy for the controls. This keeps the window blocked in the gap
  // between a release and its deferred continuation.
  const bool blocked = busy || static_cast<bool>(next_action_);
  for (QWidget* control :
       {static_cast<QWidget*>(view_.header->identity_frame), static_cast<QWidget*>(view_.header->account_button),
        static_cast<QWidget*>(view_.header->subscription_button), static_cast<QWidget*>(view_.header->logout_button),
        static_cast<QWidget*>(view_.reconnect_button)}) {
    control->setEnabled(!blocked);
  }
  if (hooks_.sync_primary_action) hooks_.sync_primary_action();
  // An empty message changes the busy state but leaves both notices as they are.
  if (message.isEmpty()) return;
  if (navigation_active_) {
    set_account_navigation_notice(message);
  } else {
    notice(message, QStringLiteral("muted"));
  }
}

void AccountController::set_account_navigation_notice(const QString& text, const QString& role) {
  if (services_closed()) return;
  QLabel* label = view_.navigation_label;
  label->setText(text);
  label->setProperty("role", role);
  // The label's colour comes from its role; an empty text hides the label. The same text is also
  // mirrored to the window notice.
  label->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(QLatin1String(navigation_colour(role))));
  label->setVisible(!text.isEmpty());
  notice(text, role);
}

// ---- Account state ----

void AccountController::on_account_snapshot(const AccountSnapshot& snapshot) {
  if (services_closed()) return;
  const std::string& subject = snapshot.subject_id();
  // The purchase window closes if the snapshot signs out, or names another e-mail or subject. The
  // comparison uses account_ and subject_id_ before they are overwritten below, so this check must
  // come first.
  const bool purchase_open = hooks_.subscription_open && hooks_.subscription_open();
  if (purchase_open &&
      (!snapshot.signed_in() || snapshot.display_email() != account_.email() || subject != subject_id_)) {
    close_subscription();
  }
  subject_id_ = subject;
  // Any snapshot means the service answered, so the automatic reconnect ends here.
  cancel_startup_reconnect();
  links_ = snapshot.links();
  // A snapshot answering a scheduled attempt marks that reset as synced. This must run before
  // schedule_quota_sync, which clears both fields and would otherwise re-arm a sync for the same
  // reset time.
  if (quota_sync_attempt_in_flight_) {
    quota_sync_attempt_in_flight_ = false;
    if (scheduled_quota_reset_at_) last_quota_sync_reset_at_ = scheduled_quota_reset_at_;
  }
  schedule_quota_sync(snapshot);

  QuotaScope scope = snapshot.quota().scope();
  // A signed-in snapshot with a non-blank subject or e-mail always recovers under
  // ACCOUNT_LIFETIME; otherwise the quota's own scope is used.
  if (snapshot.signed_in() &&
      (!text::strip_white_space(subject).empty() || !text::strip_white_space(snapshot.display_email()).empty())) {
    scope = QuotaScope::ACCOUNT_LIFETIME;
  }
  task_service_.set_recovery_subject(scope, subject, snapshot.display_email());
  apply_account(account_state_from_snapshot(snapshot));
}

void AccountController::apply_account(const AccountState& account) {
  account_ = account;
  view_.header->set_account(account_);
  if (hooks_.sync_primary_action) hooks_.sync_primary_action();
  const bool working = hooks_.page_working && hooks_.page_working();
  // account_notice decides the line from the state and from whether the download page is busy.
  // When it yields nothing, the current notice stays.
  if (const std::optional<Notice> line = account_notice(account_, working)) notice(q(line->text), q(line->role));
  if (hooks_.refresh_metrics) hooks_.refresh_metrics();
}

std::pair<QString, QString> AccountController::idle_notice() const {
  // Computed as if the page were idle; a default Notice when the state has none.
  const Notice line = account_notice(account_, false).value_or(Notice{});
  return {q(line.text), q(line.role)};
}

void AccountController::on_quota_updated(const QuotaSummary& summary) {
  // The state is replaced only when fold_quota_summary yields one.
  if (const std::optional<AccountState> folded = fold_quota_summary(account_, summary)) apply_account(*folded);
}

void AccountController::on_account_error(const std::string& title, const std::exception_ptr& error) {
  if (services_closed()) return;
  // Failures that are not a ClientError are treated as ANALYSIS_BUSY (the default of
  // client_error_of).
  const ClientError client_error = client_error_of(error);
  const ErrorCode code = client_error.code();
  const QString message = q(user_message(code));
  // An invalid or disabled session also invalidates the purchase window.
  if (code == ErrorCode::AUTH_REQUIRED || code == ErrorCode::ACCOUNT_DISABLED) close_subscription();
  if (const std::optional<AccountState> next = account_state_after_error(account_, code, title)) {
    account_ = *next;
    view_.header->set_account(account_);
  }
  notice(message, QStringLiteral("error"));
  if (hooks_.sync_primary_action) hooks_.sync_primary_action();
  // A refused sign-in drops any follow-up and ends navigation. The notice then carries the refusal
  // text; no message box is shown.
  if (title == LOGIN_ERROR_TITLE) {
    next_action_ = nullptr;
    navigation_active_ = false;
    // No box: the sign-in form shows this text itself (on_login_refused),
    // or the user closed it while the call ran.
    set_account_navigation_notice(login_refusal_text(code), QStringLiteral("error"));
  }
}

// ---- Start-up restore and reconnect ----

void AccountController::restore_account(bool scheduled, bool startup) {
  if (entry_refused()) return;
  // Counting the attempt and marking it in flight lets a later snapshot settle this reset
  // (on_account_snapshot), and lets the error path decide on a retry.
  if (scheduled) {
    ++quota_sync_attempts_;
    quota_sync_attempt_in_flight_ = true;
  }
  // Only a start-up call made while the cycle is active takes the generation-checked path; the
  // generation is captured now for the checks below.
  const bool recovering = startup && cycle_->active.load();
  const int generation = cycle_->generation.load();
  QString message;
  // A scheduled sync runs silently: with an empty message, set_account_busy leaves the notices
  // unchanged.
  if (!scheduled) {
    message =
        reconnect_available_ ? QStringLiteral("正在重新连接 Kovra AI") : QStringLiteral("正在验证 Kovra AI 使用权益");
  }
  set_account_busy(true, message);
  const std::string title(scheduled ? QUOTA_SYNC_ERROR_TITLE : RESTORE_ERROR_TITLE);
  std::shared_ptr<AccountSession> session = session_;
  if (recovering) {
    std::shared_ptr<ReconnectCycle> cycle = cycle_;
    run_account_call<std::optional<AccountSnapshot>>(
        [session, cycle, generation]() -> std::optional<AccountSnapshot> {
          // Runs on a worker thread, which is why the cycle is shared through atomics. If the
          // cycle was stopped or restarted while this call waited in the queue, the restore is
          // skipped and nullopt is handed back.
          if (!cycle->active.load() || cycle->generation.load() != generation) return std::nullopt;
          return session->restore();
        },
        [this, generation](const std::optional<AccountSnapshot>& snapshot) {
          on_startup_reconnect_snapshot(snapshot, generation);
        },
        title, [this, generation](const std::exception_ptr& error) { on_startup_reconnect_error(error, generation); });
    return;
  }
  Handler failed;
  // Only a scheduled sync gets its own failure handler; the others fall back to on_account_error
  // under the chosen title.
  if (scheduled) failed = [this](const std::exception_ptr& error) { on_scheduled_quota_sync_error(error); };
  run_account_call<AccountSnapshot>([session] { return session->restore(); },
                                    [this](const AccountSnapshot& snapshot) { on_account_snapshot(snapshot); }, title,
                                    std::move(failed));
}

void AccountController::retry_startup_connection() {
  if (services_closed() || !cycle_->active.load()) return;
  // While an operation or a follow-up holds the runner, the retry is only marked due;
  // release_account_operation starts it later.
  if (busy_ || next_action_) {
    reconnect_due_ = true;
    return;
  }
  reconnect_due_ = false;
  restore_account(false, true);
}

void AccountController::on_startup_reconnect_snapshot(const std::optional<AccountSnapshot>& snapshot, int generation) {
  // Stale answers are dropped. For example, a restore started at generation 3, followed by a
  // sign-in whose cancel_startup_reconnect moves the generation to 4, finds 3 != 4 and does
  // nothing.
  if (services_closed() || !cycle_->active.load() || generation != cycle_->generation.load() || !snapshot) return;
  on_account_snapshot(*snapshot);
}

void AccountController::on_startup_reconnect_error(const std::exception_ptr& error, int generation) {
  if (services_closed() || !cycle_->active.load() || generation != cycle_->generation.load()) return;
  bool network_kind = false;
  // Only a ClientError whose code is_startup_reconnect_error accepts counts as a network failure;
  // any other exception does not.
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ClientError& client_error) {
    network_kind = is_startup_reconnect_error(client_error.code());
  } catch (...) {
  }
  const std::string title(RESTORE_ERROR_TITLE);
  // A failure of another kind ends the cycle before the error is shown, so no further automatic
  // retry follows.
  if (!network_kind) {
    cancel_startup_reconnect();
    on_account_error(title, error);
    return;
  }
  on_account_error(title, error);
  reconnect_available_ = true;
  reconnect_due_ = false;
  view_.reconnect_button->setVisible(true);
  // After STARTUP_RECONNECT_RETRIES automatic attempts, the cycle stops. The manual button stays
  // visible because reconnect_available_ was set above.
  if (reconnect_attempts_ >= STARTUP_RECONNECT_RETRIES) {
    cycle_->active.store(false);
    notice(QStringLiteral("连接暂未恢复，请检查网络后点击重新连接"), QStringLiteral("warning"));
    return;
  }
  // The delay uses the attempt count before the increment, so the first retry uses attempt 0,
  // scaled by the clock's reconnect factor.
  const std::int64_t delay = startup_reconnect_delay_ms(reconnect_attempts_, clocks_.reconnect_factor());
  ++reconnect_attempts_;
  view_.reconnect_timer->start(static_cast<int>(delay));
  account_ = account_.with_changes([](AccountState::Fields& f) {
    f.badge_text = "等待重新连接";
    f.service_text = "Kovra AI 正在恢复连接";
  });
  view_.header->set_account(account_);
  notice(QStringLiteral("连接暂未完成，%1 秒后自动重连").arg(reconnect_notice_seconds(delay)), QStringLiteral("muted"));
}

void AccountController::reconnect_account() {
  // Manual reconnect. Cancelling with keep_available resets the attempts and bumps the generation,
  // so any older answer dies; the cycle is then reactivated and retried at once.
  if (entry_refused() || !reconnect_available_) return;
  cancel_startup_reconnect(true);
  cycle_->active.store(true);
  retry_startup_connection();
}

void AccountController::cancel_startup_reconnect(bool keep_available) {
  view_.reconnect_timer->stop();
  // The manual reconnect stays offered only when asked for and when a cycle was running or it was
  // already offered. Example: keep_available true, active true, available false gives true.
  reconnect_available_ = keep_available && (cycle_->active.load() || reconnect_available_);
  cycle_->active.store(false);
  reconnect_due_ = false;
  reconnect_attempts_ = 0;
  // Bumping the generation invalidates any restore still on its way.
  cycle_->generation.fetch_add(1);
  view_.reconnect_button->setVisible(reconnect_available_);
}

AccountController::ReconnectState AccountController::reconnect_state() const {
  return {cycle_->active.load(), reconnect_available_, reconnect_attempts_, cycle_->generation.load(), reconnect_due_};
}

// ---- Quota sync after the daily reset ----

void AccountController::schedule_quota_sync(const AccountSnapshot& snapshot) {
  // Every snapshot starts the sync state afresh; nothing from an earlier schedule carries over.
  view_.quota_sync_timer->stop();
  quota_sync_due_ = false;
  quota_sync_attempts_ = 0;
  quota_sync_attempt_in_flight_ = false;
  quota_sync_window_deadline_ = 0.0;
  const std::optional<DateTime>& resets_at = snapshot.quota().resets_at();
  scheduled_quota_reset_at_.reset();
  if (snapshot.quota().scope() != QuotaScope::SUBSCRIBER_DAILY || !resets_at) return;
  // A reset that was already synced (same instant in microseconds) is not scheduled again.
  if (last_quota_sync_reset_at_ && last_quota_sync_reset_at_->unix_us() == resets_at->unix_us()) return;
  const std::int64_t delay =
      quota_sync_delay_ms(snapshot.server_time(), *resets_at, clocks_.quota_sync_jitter_seconds());
  const std::int64_t window = quota_sync_window_remaining_ms(snapshot.server_time(), *resets_at);
  // The remaining window, known in server terms, is converted onto the local monotonic clock.
  // Example: 600000 ms left at clock 100.0 gives a deadline of 700.0 s.
  quota_sync_window_deadline_ = clocks_.quota_sync_clock() + static_cast<double>(window) / 1000.0;
  scheduled_quota_reset_at_ = resets_at;
  view_.quota_sync_timer->start(static_cast<int>(delay));
}

void AccountController::run_scheduled_quota_sync() {
  if (services_closed()) return;
  if (busy_ || next_action_) {
    quota_sync_due_ = true;
    return;
  }
  quota_sync_due_ = false;
  restore_account(true, false);
}

void AccountController::on_scheduled_quota_sync_error(const std::exception_ptr& error) {
  quota_sync_attempt_in_flight_ = false;
  const ClientError client_error = client_error_of(error);
  // Any failure other than a network one ends the sync. The reset is marked as synced so the next
  // snapshot does not schedule it again.
  if (client_error.code() != ErrorCode::NETWORK_UNSTABLE) {
    view_.quota_sync_timer->stop();
    quota_sync_due_ = false;
    if (scheduled_quota_reset_at_) last_quota_sync_reset_at_ = scheduled_quota_reset_at_;
    // Passes the converted ClientError, so on_account_error sees the same code as this check
    // (ANALYSIS_BUSY for foreign exceptions).
    on_account_error(std::string(QUOTA_SYNC_ERROR_TITLE), std::make_exception_ptr(client_error));
    return;
  }
  // Example: deadline 700.0 with the clock at 690.5 leaves 9500 ms. A heartbeat retry needs
  // attempts below QUOTA_SYNC_MAX_ATTEMPTS and at least one heartbeat interval left; otherwise the
  // sync gives up until the next cloud operation.
  const double left_ms = (quota_sync_window_deadline_ - clocks_.quota_sync_clock()) * 1000.0;
  const std::int64_t left = std::max<std::int64_t>(0, static_cast<std::int64_t>(left_ms));
  if (quota_sync_attempts_ < QUOTA_SYNC_MAX_ATTEMPTS && left >= QUOTA_SYNC_HEARTBEAT_INTERVAL_MS) {
    view_.quota_sync_timer->start(static_cast<int>(QUOTA_SYNC_HEARTBEAT_INTERVAL_MS));
    notice(QStringLiteral("额度正在后台同步，稍后将自动重试"), QStringLiteral("muted"));
    return;
  }
  notice(QStringLiteral("额度同步暂未完成，将在下次云端操作时更新"), QStringLiteral("muted"));
}

AccountController::QuotaSyncState AccountController::quota_sync_state() const {
  return {quota_sync_due_,      scheduled_quota_reset_at_,     last_quota_sync_reset_at_,
          quota_sync_attempts_, quota_sync_attempt_in_flight_, quota_sync_window_deadline_};
}

// ---- Sign-in ----

// One sign-in form and the calls made from it. It outlives the form: a call
// still running when the user closed the form answers into it.
struct AccountController::SignInForm {
  QPointer<SignInExchange> exchange;  // null once the form has closed
  // Set while a login call runs, so a second submission from the same form is ignored.
  bool calling = false;
  // Set once a signed-in snapshot arrived; later submissions are ignored.
  bool signed_in = false;
  bool open() const { return !exchange.isNull(); }
};

void AccountController::show_login_dialog(std::function<void()> after_login) {
  if (entry_refused()) return;
  cancel_startup_reconnect(true);
  navigation_active_ = true;
  set_account_busy(true, QStringLiteral("请先登录 Kovra 账号"));
  auto form = std::make_shared<SignInForm>();
  // guarded captures by reference, which holds because the exchange calls back synchronously while
  // sign_in_ runs.
  SignInExchange exchange([this, form, after_login](const Credentials& credentials) {
    guarded([&] { start_login(form, credentials, after_login); });
  });
  // The exchange lives on this stack frame, so the pointer is cleared on every way out of
  // sign_in_. Answers arriving later then see the form closed.
  form->exchange = &exchange;
  try {
    sign_in_(view_.window, exchange);
  } catch (...) {
    form->exchange = nullptr;
    // If the prompt throws, the operation is released here only when no call holds it; a running
    // call's end releases it instead.
    if (!form->calling && !form->signed_in) {
      navigation_active_ = false;
      release_account_operation();
    }
    throw;
  }
  form->exchange = nullptr;
  // Signed in: the call's end has released or will release the operation.
  // Closed while a call runs: its answer ends the sign-in (end_login_call).
  if (form->signed_in || form->calling) return;
  navigation_active_ = false;
  if (!services_closed()) set_account_navigation_notice(QStringLiteral("已取消登录，未打开网页"));
  release_account_operation();
}

void AccountController::start_login(const std::shared_ptr<SignInForm>& form, const Credentials& credentials,
                                    const std::function<void()>& after_login) {
  // A submission is ignored once the window has closed, after the form has closed, while a call
  // runs, or after success.
  if (services_closed() || !form->open() || form->calling || form->signed_in) return;
  form->calling = true;
  navigation_active_ = true;
  set_account_busy(true, QStringLiteral("正在安全登录 Kovra 账号"));
  std::shared_ptr<AccountSession> session = session_;
  // The ended hook replaces the automatic release, so end_login_call decides whether the operation
  // ends.
  run_account_call<AccountSnapshot>(
      [session, email = credentials.first, password = credentials.second] { return session->login(email, password); },
      [this, form, after_login](const AccountSnapshot& snapshot) { on_login_snapshot(snapshot, form, after_login); },
      std::string(LOGIN_ERROR_TITLE), [this, form](const std::exception_ptr& error) { on_login_refused(error, form); },
      [this, form] { end_login_call(form); });
}

void AccountController::on_login_refused(const std::exception_ptr& error, const std::shared_ptr<SignInForm>& form) {
  // on_account_error clears navigation and the follow-up first. The lines below restore navigation
  // for a form that is still open.
  on_account_error(std::string(LOGIN_ERROR_TITLE), error);
  if (services_closed() || !form->open()) return;
  // The form the user typed into shows why, keeps the e-mail and takes
  // another try; the sign-in goes on, so busy texts stay on the notice.
  navigation_active_ = true;
  Q_EMIT form->exchange->refused(login_refusal_text(client_error_of(error).code()));
}

void AccountController::on_login_snapshot(const AccountSnapshot& snapshot, const std::shared_ptr<SignInForm>& form,
                                          const std::function<void()>& after_login) {
  if (services_closed()) return;
  on_account_snapshot(snapshot);
  // A snapshot that is not signed in is handled as an AUTH_REQUIRED refusal.
  if (!snapshot.signed_in()) {
    on_login_refused(std::make_exception_ptr(ClientError(ErrorCode::AUTH_REQUIRED)), form);
    return;
  }
  form->signed_in = true;
  // A user who closed the form while the call ran still ends up signed in
  // (the service has made the session), but has left the road that needed
  // the sign-in: its follow-up is dropped.
  next_action_ = form->open() ? after_login : nullptr;
  if (!next_action_) {
    navigation_active_ = false;
    set_account_navigation_notice(QStringLiteral("登录成功"));
  } else {
    set_account_navigation_notice(QStringLiteral("登录成功，正在继续处理"));
  }
  if (form->open()) Q_EMIT form->exchange->signed_in();
}

void AccountController::end_login_call(const std::shared_ptr<SignInForm>& form) {
  form->calling = false;
  // Refused while the form is open: the sign-in goes on in the same form.
  if (form->open() && !form->signed_in && !services_closed()) return;
  release_account_operation();
}

// ---- Logout ----

void AccountController::confirm_logout() {
  if (entry_refused()) return;
  // The reconnect is stopped before the question, keeping the manual reconnect offered.
  cancel_startup_reconnect(true);
  if (!prompts_->ask_yes_no(view_.window, QStringLiteral("退出登录"),
                            QStringLiteral("确定退出当前 Kovra 账号吗？\n本机任务记录和已下载文件不会被删除。"))) {
    return;
  }
  // The question ran a nested event loop: another account operation may
  // have begun meanwhile. Then nothing is suspended and nobody is signed out.
  if (services_closed()) return;
  if (busy_ || next_action_) {
    notice(QStringLiteral("账号操作进行中，请稍后再退出登录"), QStringLiteral("warning"));
    return;
  }
  // The purchase window closes and unfinished tasks are suspended before the logout call starts.
  close_subscription();
  if (hooks_.active_task_ids) {
    for (const std::string& id : hooks_.active_task_ids()) task_service_.suspend_for_account_change(id);
  }
  set_account_busy(true, QStringLiteral("正在安全退出账号"));
  std::shared_ptr<AccountSession> session = session_;
  run_account_call<AccountSnapshot>([session] { return session->logout(); },
                                    [this](const AccountSnapshot& snapshot) { on_account_snapshot(snapshot); },
                                    std::string(LOGOUT_ERROR_TITLE));
}

// ---- Signed-in web pages and legal links ----

void AccountController::open_authenticated_web_target(const std::string& target, bool allow_relogin) {
  if (entry_refused()) return;
  cancel_startup_reconnect(true);
  // Without an e-mail, the user must sign in first. The follow-up retries with allow_relogin
  // false, so a second auth failure does not reopen sign-in.
  if (account_.email().empty()) {
    show_login_dialog([this, target] { open_authenticated_web_target(target, false); });
    return;
  }
  navigation_active_ = true;
  set_account_busy(true, QStringLiteral("正在同步 Kovra 网页登录状态"));
  std::shared_ptr<AccountSession> session = session_;
  run_account_call<std::string>([session, target] { return session->create_web_session_url(target); },
                                [this](const std::string& url) { on_web_session_url(url); },
                                std::string(WEB_SESSION_ERROR_TITLE),
                                [this, target, allow_relogin](const std::exception_ptr& error) {
                                  on_web_session_error(error, target, allow_relogin);
                                });
}

void AccountController::on_web_session_url(const std::string& url) {
  if (services_closed()) return;
  bool opened = false;
  // An opener that throws counts as a failed open.
  try {
    opened = url_opener_(QUrl(q(url)));
  } catch (...) {
    opened = false;
  }
  navigation_active_ = false;
  if (opened) {
    set_account_navigation_notice(QStringLiteral("已请求在默认浏览器打开 Kovra 网页，请查看浏览器窗口"));
    return;
  }
  const QString text = QStringLiteral("无法打开 Kovra 网页，请检查系统默认浏览器设置后重试");
  set_account_navigation_notice(text, QStringLiteral("error"));
  prompts_->warn(view_.window, QStringLiteral("浏览器启动失败"), text);
}

void AccountController::on_web_session_error(const std::exception_ptr& error, const std::string& target,
                                             bool allow_relogin) {
  if (services_closed()) return;
  on_account_error(std::string(WEB_SESSION_ERROR_TITLE), error);
  // Here a foreign exception becomes INTERNAL_ERROR rather than ANALYSIS_BUSY, so the switch below
  // picks the internal-error text.
  const ErrorCode code = client_error_of(error, ErrorCode::INTERNAL_ERROR).code();
  // Navigation stays active and a sign-in is queued as the follow-up; this call's release starts
  // it.
  if (code == ErrorCode::AUTH_REQUIRED && allow_relogin) {
    set_account_navigation_notice(QStringLiteral("登录状态已失效，请重新登录"), QStringLiteral("warning"));
    next_action_ = [this, target] {
      show_login_dialog([this, target] { open_authenticated_web_target(target, false); });
    };
    return;
  }
  navigation_active_ = false;
  QString message;
  switch (code) {
    case ErrorCode::NETWORK_UNSTABLE:
      message = QStringLiteral("网页登录同步网络连接失败，请检查网络后重新点击");
      break;
    case ErrorCode::ANALYSIS_BUSY:
      message = QStringLiteral("网页登录服务暂时繁忙，请稍后重新点击");
      break;
    case ErrorCode::AUTH_REQUIRED:
      message = QStringLiteral("网页登录验证未通过，请稍后重新登录再试");
      break;
    case ErrorCode::INTERNAL_ERROR:
      message = QStringLiteral("网页登录同步发生异常，请稍后重新点击");
      break;
    default:
      message = q(user_message(code));
      break;
  }
  set_account_navigation_notice(message, QStringLiteral("error"));
  prompts_->warn(view_.window, q(WEB_SESSION_ERROR_TITLE), message);
}

void AccountController::show_account() {
  if (entry_refused()) return;
  // Needs both an e-mail and the first-party links; after sign-in, show_account runs again.
  if (account_.email().empty() || !links_) {
    show_login_dialog([this] { show_account(); });
    return;
  }
  open_authenticated_web_target(links_->user_center());
}

bool AccountController::open_legal_link(const QString& url) {
  if (!is_allowed_legal_url(url)) return false;
  // When signed in, the invite link goes through the signed-in web session. True then only means
  // that path was taken, since the open happens later.
  if (!account_.email().empty() && url == invite_url()) {
    open_authenticated_web_target(utf8_text(url));
    return true;
  }
  // Every other allowed link opens directly, and the opener's result is returned.
  return url_opener_(QUrl(url));
}

// ---- The purchase window's hooks ----

void AccountController::close_subscription() {
  if (hooks_.close_subscription) hooks_.close_subscription();
}

void AccountController::close() {
  view_.quota_sync_timer->stop();
  // Without keep_available this also hides the reconnect button and invalidates any restore in
  // flight.
  cancel_startup_reconnect();
  next_action_ = nullptr;
  navigation_active_ = false;
  close_subscription();
}

}  // namespace kovra
