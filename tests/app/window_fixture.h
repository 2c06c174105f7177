#pragma once
// The main window over scripted collaborators: a fake task engine, a
// scripted account session and backend client, scripted boxes, prompts and
// sign-in form, a recorded URL opener, plain stand-ins of the purchase
// window, a product tab without web engine or downloads, and a worker pool
// and a history writer whose jobs run when the test says so, on the test's
// thread (the window's close runs what the writer still holds). Nothing
// waits for real time: the tests fire the window's timers themselves.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/domain/errors.h"
#include "app/services/account/account_session.h"
#include "app/services/product/product_collection_controller.h"
#include "app/storage/history_fingerprint.h"
#include "app/ui/account/account_controller.h"
#include "app/ui/download/download_workspace.h"
#include "app/ui/download/submission_dialogs.h"
#include "app/ui/purchase/subscription_window.h"
#include "app/ui/window/main_window.h"
#include "tests/support/account_samples.h"
#include "tests/support/fake_task_service.h"
#include "tests/support/scripted_protector.h"
#include "tests/support/temporary_folder.h"

namespace kovra::testing {

// Product tab services that never build a capture browser (no web engine
// starts) nor download anything.
inline ProductCollectionServices no_web_product_services() {
  return ProductCollectionServices{
      .make_browser = [](const std::filesystem::path&, ProductCaptureEvents) -> std::unique_ptr<ProductCaptureBrowser> {
        throw std::runtime_error("no web engine in window tests");
      },
      .download = [](const product::ProductSnapshot&, const std::filesystem::path&,
                     const product::ProductDownloadArguments&) -> std::filesystem::path {
        throw std::runtime_error("no downloads in window tests");
      },
      .open_folder = [](const std::filesystem::path&) { return false; },
      .new_task_id = {},
  };
}

class ScriptedSession final : public AccountSession {
 public:
  using Answer = std::function<AccountSnapshot()>;
  static Answer give(AccountSnapshot snapshot) {
    return [snapshot] { return snapshot; };
  }
  static Answer fail(ErrorCode code) {
    return [code]() -> AccountSnapshot { throw ClientError(code); };
  }

  std::deque<Answer> restores, logins, logouts, refreshes;
  std::deque<std::function<std::string()>> web_sessions;
  std::vector<std::string> calls;

  AccountSnapshot restore() override { return next("restore", restores); }
  AccountSnapshot login(const std::string& email, const std::string& password) override {
    return next("login:" + email + ":" + password, logins);
  }
  AccountSnapshot logout() override { return next("logout", logouts); }
  AccountSnapshot refresh_account() override { return next("refresh", refreshes); }
  std::string create_web_session_url(const std::string& target) override {
    calls.push_back("web:" + target);
    if (web_sessions.empty()) return "https://www.kovra-cloud.cn/client-session?ticket=t";
    auto answer = std::move(web_sessions.front());
    web_sessions.pop_front();
    return answer();
  }

 private:
  AccountSnapshot next(const std::string& call, std::deque<Answer>& answers) {
    calls.push_back(call);
    if (answers.empty()) return signed_out_snapshot();
    Answer answer = std::move(answers.front());
    answers.pop_front();
    return answer();
  }
};

class ScriptedClient final : public BackendClient {
 public:
  bool offers = true;
  std::deque<std::function<std::string()>> announcements;
  int fetches = 0;
  bool closed = false;
  bool offers_announcement() const override { return offers; }
  std::string announcement() override {
    ++fetches;
    if (announcements.empty()) return "";
    auto answer = std::move(announcements.front());
    announcements.pop_front();
    return answer();
  }
  void close() override { closed = true; }
};

class ScriptedPrompts final : public WindowPrompts {
 public:
  std::deque<bool> answers;  // Yes/No, No when none is left
  std::vector<QString> questions;
  std::vector<std::pair<QString, QString>> warnings;
  std::function<void()> during_question;  // runs while the question is open
  bool ask_yes_no(QWidget*, const QString& title, const QString&) override {
    questions.push_back(title);
    if (during_question) during_question();
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void warn(QWidget*, const QString& title, const QString& text) override { warnings.emplace_back(title, text); }
};

class ScriptedDialogs final : public SubmissionDialogs {
 public:
  std::deque<AccessPromptAction> access_answers;
  std::deque<DuplicateChoice> duplicate_answers;
  std::deque<bool> quota_answers;
  std::vector<AccessRefusal> access_prompts;
  std::vector<std::pair<DuplicateMatch, bool>> duplicate_prompts;
  std::vector<std::pair<int, int>> quota_prompts;
  std::function<void()> during_prompt;  // runs while any of them is open

  AccessPromptAction prompt_access(QWidget*, const AccessRefusal& decision) override {
    access_prompts.push_back(decision);
    if (during_prompt) during_prompt();
    return pop(access_answers, AccessPromptAction::CANCEL);
  }
  DuplicateChoice prompt_duplicate(QWidget*, const DuplicateMatch& match, bool allow_all) override {
    duplicate_prompts.emplace_back(match, allow_all);
    if (during_prompt) during_prompt();
    return pop(duplicate_answers, DuplicateChoice::NO);
  }
  bool confirm_quota(QWidget*, int item_count, int remaining) override {
    quota_prompts.emplace_back(item_count, remaining);
    if (during_prompt) during_prompt();
    return pop(quota_answers, false);
  }

 private:
  template <typename T>
  static T pop(std::deque<T>& answers, T otherwise) {
    if (answers.empty()) return otherwise;
    T answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// The window's record of a task, or nothing.
inline std::optional<DownloadTask> shown_task(const MainWindow& window, const std::string& id) {
  for (const DownloadTask& task : window.tasks()) {
    if (task.id == id) return task;
  }
  return std::nullopt;
}

// The ids of the window's tasks after the first `count`, oldest first.
inline std::vector<std::string> task_ids_after(const MainWindow& window, std::size_t count) {
  std::vector<std::string> ids;
  const std::vector<DownloadTask> all = window.tasks();
  for (std::size_t i = count; i < all.size(); ++i) ids.push_back(all[i].id);
  return ids;
}

// A purchase window without a web engine: it records what its owner asks
// of it and, like the real one, disposes itself before emitting finished.
class FakeSubscriptionWindow final : public SubscriptionWindow {
 public:
  struct Record {
    QPointer<FakeSubscriptionWindow> window;
    QString title;
    std::vector<std::string> calls;  // "loading", "load:<address>", "error:<text>", "dispose"
    bool accepts = true;             // load_session_url's answer
    bool throws = false;             // load_session_url raises
  };

  FakeSubscriptionWindow(QWidget* parent, Record& record) : SubscriptionWindow(parent), record_(record) {}

  void set_loading() override {
    if (!disposed_) record_.calls.push_back("loading");
  }
  bool load_session_url(const QString& address) override {
    record_.calls.push_back("load:" + address.toStdString());
    if (record_.throws) throw std::runtime_error("no page");
    return record_.accepts && !disposed_;
  }
  void set_error(const QString& message) override {
    if (!disposed_) record_.calls.push_back("error:" + message.toStdString());
  }
  void dispose() override {
    if (disposed_) return;
    disposed_ = true;
    record_.calls.push_back("dispose");
  }
  void done(int result) override {
    dispose();
    SubscriptionWindow::done(result);
  }

 private:
  Record& record_;
  bool disposed_ = false;
};

class WindowTest : public ::testing::Test {
 protected:
  TemporaryFolder folder;
  std::filesystem::path history_path = folder.path() / "state" / "local_history.json";
  std::shared_ptr<FakeTaskService> engine = std::make_shared<FakeTaskService>();
  std::shared_ptr<ScriptedSession> session = std::make_shared<ScriptedSession>();
  std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>();
  std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::shared_ptr<ScriptedSealer> sealer = std::make_shared<ScriptedSealer>();
  std::shared_ptr<HistoryFingerprintService> fingerprints =
      std::make_shared<HistoryFingerprintService>(SecureBytes(32));
  std::deque<std::function<void()>> jobs;
  std::deque<std::function<void()>> history_jobs;
  // The scripted sign-in form: the entries typed into one form, one after
  // another while it shows refusals; with none left (or a nullopt) the user
  // closes it. Each entry waits, as the real form does, for its call's
  // answer while the form's modal loop runs the worker calls, unless
  // `sign_in_closed_during_call` says the user closes it meanwhile.
  std::deque<std::optional<Credentials>> sign_ins;
  bool sign_in_closed_during_call = false;
  int sign_in_prompts = 0;                      // forms opened
  std::vector<QString> sign_in_refusals;        // what the forms showed
  std::function<void()> during_sign_in_call;    // the entry's call is queued
  std::function<void()> after_sign_in_refusal;  // a refused call has ended
  std::vector<QUrl> opened;
  bool open_succeeds = true;
  double clock = 1000.0;
  double jitter = 15.0;
  double factor = 1.0;
  bool with_fingerprints = true;
  // Every purchase window the window asked for, oldest first.
  std::deque<FakeSubscriptionWindow::Record> purchase_windows;
  bool purchase_window_fails = false;
  // Applied last to the window's options.
  std::function<void(MainWindowOptions&)> adjust_options;
  std::unique_ptr<MainWindow> window;

  void TearDown() override {
    if (window) {
      window->close();
      window.reset();
    }
  }

  MainWindowOptions options() {
    MainWindowOptions o;
    o.history_path = history_path;
    o.quota_sync_jitter_seconds = [this] { return jitter; };
    o.quota_sync_clock = [this] { return clock; };
    o.submission_dialogs = dialogs;
    if (with_fingerprints) o.history_fingerprint_service = fingerprints;
    o.history_protector = sealer;
    o.prompts = prompts;
    o.sign_in_prompt = [this](QWidget*, SignInExchange& exchange) { run_sign_in_form(exchange); };
    o.url_opener = [this](const QUrl& url) {
      opened.push_back(url);
      return open_succeeds;
    };
    o.reconnect_factor = [this] { return factor; };
    o.call_executor = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    o.history_executor = [this](std::function<void()> job) { history_jobs.push_back(std::move(job)); };
    o.subscription_window_factory = [this](QWidget* parent, const QString& title) -> SubscriptionWindow* {
      if (purchase_window_fails) throw std::runtime_error("no web engine");
      FakeSubscriptionWindow::Record& record = purchase_windows.emplace_back();
      record.title = title;
      record.window = new FakeSubscriptionWindow(parent, record);
      return record.window;
    };
    o.product_services = no_web_product_services;
    if (adjust_options) adjust_options(o);
    return o;
  }

  // Builds the window and, unless `read_history` is false, runs the one
  // call it queues while it is built: the start-up reading of the history.
  void open_window(bool read_history = true) {
    window = std::make_unique<MainWindow>(std::make_shared<DesktopServices>(session, engine, client), options());
    if (read_history) run_history_reading();
  }

  // Runs the start-up reading the window queued while it was built.
  void run_history_reading() {
    ASSERT_FALSE(jobs.empty()) << "no start-up reading queued";
    run_next(jobs);
  }

  // Delivers what the event loop holds (zero-delay timers, queued signals).
  static void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  // Takes the first job of `queue` and runs it on this thread.
  static void run_next(std::deque<std::function<void()>>& queue) {
    auto job = std::move(queue.front());
    queue.pop_front();
    job();
  }

  // Runs the jobs of `queue` (and those their results queue) one after
  // another on this thread, delivering the events each leaves.
  static void run_all(std::deque<std::function<void()>>& queue) {
    settle();
    while (!queue.empty()) {
      run_next(queue);
      settle();
    }
  }

  // Runs the worker-pool calls queued so far (and those their results
  // queue), one after another, on this thread.
  void run_calls() { run_all(jobs); }

  void run_sign_in_form(SignInExchange& exchange) {
    ++sign_in_prompts;
    bool answered = false;
    bool signed_in = false;
    QObject context;
    QObject::connect(&exchange, &SignInExchange::refused, &context, [&](const QString& text) {
      answered = true;
      sign_in_refusals.push_back(text);
    });
    QObject::connect(&exchange, &SignInExchange::signed_in, &context, [&] { answered = signed_in = true; });
    while (!signed_in && !sign_ins.empty()) {
      const std::optional<Credentials> entry = sign_ins.front();
      sign_ins.pop_front();
      if (!entry) return;
      answered = false;
      exchange.attempt(*entry);
      if (during_sign_in_call) during_sign_in_call();
      if (sign_in_closed_during_call) return;
      while (!answered && !jobs.empty()) {
        run_next(jobs);
        settle();
      }
      if (!answered) return;
      if (!signed_in && after_sign_in_refusal) after_sign_in_refusal();
    }
  }

  // Runs the history writer's jobs queued so far and delivers their
  // outcomes to the window.
  void run_history_writes() { run_all(history_jobs); }

  // The window right after start-up, its first restore answered.
  void open_signed_in(AccountSnapshot snapshot = testing::snapshot()) {
    session->restores.push_back(ScriptedSession::give(std::move(snapshot)));
    open_window();
    run_calls();
  }

  AccountController& account() { return window->account_controller(); }
  DownloadWorkspace& workspace() { return window->download_workspace(); }
  QString notice() const { return window->notice_label->text(); }
  QString notice_role() const { return window->notice_label->property("role").toString(); }

  static void fire(QTimer* timer) {
    ASSERT_TRUE(timer->isActive());
    timer->stop();
    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
  }
};

}  // namespace kovra::testing
