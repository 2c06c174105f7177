// The whole program under its window against the in-process stand-in
// service over TLS: services built by the composition root (session, TLS
// transfer engine, recovery folder, the real task engine), the window over
// them, and the user's own gestures. Signing in through the login form,
// pasting links and pressing the primary button brings every row to
// completed with its file on disk; a row's buttons pause, resume and cancel;
// a window closed in the middle of a download and opened again on the same
// folders shows its history and continues the unfinished download the
// engine took back; a cancel after such a restart ends its row cancelled,
// also while the download's last progress report is still on its way; a
// task the engine cannot take back stays a failure, or is marked
// interrupted when the history still had it running.
//
// The stand-in answers at once; the tests wait for the window's own state
// through the event loop. Downloads can be held halfway (or before they
// begin) by a hook on the engine's downloads, so a pause or a close happens
// mid-transfer. The engine's AI-stage pause and its batch spacing take no
// time.

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "app/models/account_state.h"
#include "app/runtime/composition.h"
#include "app/services/account/session_service.h"
#include "app/services/downloads/download_manager.h"
#include "app/services/tasks/download_progress.h"
#include "app/services/tasks/functional_task_service.h"
#include "app/transfers/checkpoint_record.h"
#include "app/transfers/http_transfer.h"
#include "app/ui/account/account_header.h"
#include "app/ui/account/login_dialog.h"
#include "app/ui/download/material_input.h"
#include "app/ui/download/task_detail_drawer.h"
#include "app/ui/download/task_list.h"
#include "app/ui/download/task_row.h"
#include "devsupport/standin/standin_service.h"
#include "tests/app/window_fixture.h"
#include "tests/rename/rename_fixtures.h"
#include "tests/support/event_waits.h"
#include "tests/support/eventually.h"
#include "tests/support/test_keys.h"
#include "tests/support/tls_fixtures.h"

namespace kovra::testing {
namespace {

namespace fs = std::filesystem;
namespace standin = devsupport::standin;

constexpr const char* EMAIL = "window-e2e@kovra.test";
constexpr const char* PASSWORD = "window-e2e-pass-1";

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string link(const std::string& name) { return "https://v.douyin.com/" + name + "/"; }

class FixedMachine final : public MachineIdentityProvider {
 public:
  MachineDigest product_digest() override { return MachineDigest(std::string(64, 'e')); }
};

// Holds downloads halfway (or, when asked, before they begin) on the
// engine's worker threads until the test lets each go. Every arrival wakes
// the window's event loop.
class DownloadHolds {
 public:
  // The next `count` downloads that reach half their bytes stop there.
  void hold_next(int count) {
    const std::lock_guard lock(mutex_);
    wanted_ += count;
  }
  // The next `count` downloads stop before they fetch anything.
  void hold_next_at_start(int count) {
    const std::lock_guard lock(mutex_);
    wanted_at_start_ += count;
  }
  void at_start(const std::string& task_id) { hold(task_id, wanted_at_start_); }
  void at_halfway(const std::string& task_id) { hold(task_id, wanted_); }
  void hold(const std::string& task_id, int& wanted) {
    std::unique_lock lock(mutex_);
    if (wanted == 0 || seen_.contains(task_id)) return;
    --wanted;
    seen_.insert(task_id);
    held_.push_back(task_id);
    QMetaObject::invokeMethod(qApp, [] {}, Qt::QueuedConnection);
    changed_.wait(lock, [&] { return released_.contains(task_id) || release_all_; });
  }
  std::vector<std::string> held() const {
    const std::lock_guard lock(mutex_);
    return held_;
  }
  void release(const std::string& task_id) {
    const std::lock_guard lock(mutex_);
    released_.insert(task_id);
    changed_.notify_all();
  }
  void release_all() {
    const std::lock_guard lock(mutex_);
    release_all_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int wanted_ = 0;
  int wanted_at_start_ = 0;
  std::set<std::string> seen_, released_;
  std::vector<std::string> held_;
  bool release_all_ = false;
};

class WindowAgainstStandin : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    standin::StandinOptions options;
    options.pki = &test_pki();
    options.keys = {{"standin-window-e2e", shared_rsa_key(0)}};
    options.catalogue = {.video_bytes = 192 * 1024, .image_bytes = 4096};
    service_ = std::make_unique<standin::StandinService>(options);
    service_->model().add_account({.email = EMAIL,
                                   .password = PASSWORD,
                                   .subject_id = "31001",
                                   .entitlement_expires_ms = QDateTime::currentMSecsSinceEpoch() + 365LL * 86400000,
                                   .daily_limit = 200});
  }
  static void TearDownTestSuite() { service_.reset(); }

 protected:
  TemporaryFolder folder;
  fs::path state = folder.path() / "state";
  fs::path output = folder.path() / "videos";
  std::shared_ptr<DownloadHolds> holds = std::make_shared<DownloadHolds>();
  std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::shared_ptr<DesktopServices> services;
  std::unique_ptr<MainWindow> window;

  void TearDown() override {
    holds->release_all();
    service_->faults().clear();
    close_window();
    services.reset();
  }

  // The stand-in's settings as the development run makes them.
  static ApiSettings standin_settings() {
    ApiSettings::Options options;
    options.base_url = service_->api_base_url();
    options.web_base_url = service_->web_base_url();
    options.trusted_test_hosts = {"127.0.0.1"};
    options.ca_bundle_path = service_->ca_file();
    options.current_key_id = service_->key_id();
    options.public_key_paths = KeyPathRing{{service_->key_id(), service_->public_key_file()}};
    return ApiSettings(options);
  }

  std::shared_ptr<DesktopServices> build_services() {
    CompositionOptions options;
    options.settings = standin_settings();
    options.machine_identity = std::make_shared<FixedMachine>();
    options.state_folder = state / "app-data";
    transfers::HttpTransferOptions transfer;
    transfer.address_policy = transfers::AddressPolicy::admitting_loopback();
    transfer.ca_bundle = service_->ca_file();
    options.transfer_options = transfer;
    options.protector_factory = [](std::string_view) { return std::make_shared<ScriptedSealer>(); };
    options.task_service_factory = [holds = holds](const TaskEngineCollaborators& parts) {
      TaskDownloads downloads = task_downloads(parts.download_manager);
      downloads.download = [inner = downloads.download, holds](const AnalysisResult& result,
                                                                const DownloadOptions& given) {
        DownloadOptions watched = given;
        watched.progress = [report = given.progress, holds, id = given.task_id](std::int64_t done,
                                                                                 std::int64_t total) {
          report(done, total);
          if (total > 0 && done * 2 >= total) holds->at_halfway(id);
        };
        holds->at_start(given.task_id);
        return inner(result, watched);
      };
      TaskServiceOptions engine;
      engine.batch_request_spacing_seconds = 0.0;
      engine.ai_stage_delay_seconds = parts.ai_stage_delay_seconds;
      engine.ai_stage_wait = [](double) {};
      return std::shared_ptr<TaskService>(std::make_shared<FunctionalTaskService>(
          TaskServiceCollaborators{.analysis_gateway = parts.session_service,
                                   .downloads = std::move(downloads),
                                   .machine_digest = parts.machine_digest,
                                   .client_version = parts.client_version,
                                   .recovery_store = parts.recovery_store},
          std::move(engine)));
    };
    return create_desktop_services(std::move(options));
  }

  void open_window() {
    services = build_services();
    MainWindowOptions options;
    options.history_path = state / "local_history.json";
    options.history_fingerprint_service = std::make_shared<HistoryFingerprintService>(SecureBytes(32));
    options.history_protector = std::make_shared<ScriptedSealer>();
    options.submission_dialogs = dialogs;
    options.prompts = prompts;
    options.url_opener = [](const QUrl&) { return true; };
    options.subscription_window_factory = [](QWidget*, const QString&) -> SubscriptionWindow* {
      throw std::runtime_error("no purchase window in these tests");
    };
    options.product_services = no_web_product_services;
    window = std::make_unique<MainWindow>(services, std::move(options));
    window->show();
    ASSERT_TRUE(wait_until([&] { return window->download_workspace().history_ready(); }));
  }

  void close_window() {
    if (!window) return;
    window->close();
    window.reset();
  }

  static bool wait_until(const std::function<bool()>& done) { return process_until(done); }

  bool signed_in() const { return window->account_controller().account().email() == EMAIL; }

  // Through the real login form: it opens modal, is filled and accepted.
  void sign_in() {
    ASSERT_TRUE(wait_until([&] { return !window->account_controller().busy(); }));
    bool filled = false;
    QTimer::singleShot(0, window.get(), [&filled] {
      auto* dialog = qobject_cast<LoginDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      dialog->email_edit->setText(QString::fromLatin1(EMAIL));
      dialog->password_edit->setText(QString::fromLatin1(PASSWORD));
      QTest::mouseClick(dialog->login_button, Qt::LeftButton);
      filled = true;
    });
    QTest::mouseClick(window->header->identity_frame, Qt::LeftButton);
    ASSERT_TRUE(filled);
    ASSERT_TRUE(wait_until([&] { return signed_in() && !window->account_controller().busy(); }));
  }

  // Pastes the links and presses the primary button; the new tasks' ids.
  std::vector<std::string> submit(const std::vector<std::string>& names) {
    const std::size_t before = window->tasks().size();
    QString pasted;
    for (const std::string& name : names)
      pasted += QStringLiteral("复制打开抖音，看看作品 ") + QString::fromStdString(link(name)) + QStringLiteral("\n");
    window->material_input->path_edit->setText(QString::fromStdString(output.string()));
    window->material_input->text_edit->setPlainText(pasted);
    QTest::mouseClick(window->material_input->primary_button, Qt::LeftButton);
    EXPECT_TRUE(wait_until([&] { return window->tasks().size() == before + names.size(); }));
    return task_ids_after(*window, before);
  }

  std::optional<DownloadTask> shown(const std::string& id) const { return shown_task(*window, id); }
  bool has_status(const std::string& id, TaskStatus status) const {
    const auto task = shown(id);
    return task && task->status == status;
  }
  TaskRow* row(const std::string& id) const { return window->task_list->row_for(QString::fromStdString(id)); }
  void click(QPushButton* button) {
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }

  std::string original_bytes(const std::string& name) {
    const auto publication = service_->catalogue().publication_for(link(name));
    for (const auto& video : publication->videos) {
      if (video.is_original) {
        const auto item = service_->media().find(video.media_name);
        return service_->media().bytes(*item);
      }
    }
    throw std::logic_error("no original video");
  }
  // The task's one published file holds the stand-in's original bytes.
  void expect_published(const std::string& id, const std::string& name) {
    const auto task = shown(id);
    ASSERT_TRUE(task);
    ASSERT_EQ(task->downloaded_files.size(), 1u) << task->error_message;
    EXPECT_EQ(file_bytes(task->output_dir / task->downloaded_files[0]), original_bytes(name)) << name;
  }

  static inline std::unique_ptr<standin::StandinService> service_;
};

TEST_F(WindowAgainstStandin, SignInPasteThreeLinksAndWorkTheRowsButtons) {
  open_window();
  sign_in();

  const std::vector<std::string> names{"WindowOne", "WindowTwo", "WindowThree"};
  const std::vector<std::string> ids = submit(names);
  ASSERT_EQ(ids.size(), 3u);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(wait_until([&] { return has_status(ids[i], TaskStatus::COMPLETED); })) << shown(ids[i])->error_message;
    expect_published(ids[i], names[i]);
    EXPECT_EQ(row(ids[i])->control_button->text(), QStringLiteral("打开位置"));
  }
  EXPECT_TRUE(prompts->warnings.empty());

  // Two more, both held halfway: one is paused and resumed, the other
  // cancelled, from their rows.
  holds->hold_next(2);
  const std::vector<std::string> more = submit({"WindowPause", "WindowCancel"});
  ASSERT_EQ(more.size(), 2u);
  ASSERT_TRUE(wait_until([&] { return holds->held().size() == 2; }));
  const std::string& paused = more[0];
  const std::string& cancelled = more[1];
  ASSERT_TRUE(wait_until([&] { return row(paused)->control_button->text() == QStringLiteral("暂停"); }));
  click(row(paused)->control_button);
  EXPECT_TRUE(has_status(paused, TaskStatus::PAUSED));
  click(row(cancelled)->cancel_button);
  holds->release(paused);
  holds->release(cancelled);
  ASSERT_TRUE(wait_until([&] { return has_status(cancelled, TaskStatus::CANCELLED); }));
  EXPECT_EQ(row(cancelled)->control_button->text(), QStringLiteral("已取消"));
  EXPECT_TRUE(has_status(paused, TaskStatus::PAUSED));
  EXPECT_EQ(row(paused)->control_button->text(), QStringLiteral("继续"));

  click(row(paused)->control_button);
  ASSERT_TRUE(wait_until([&] { return has_status(paused, TaskStatus::COMPLETED); })) << shown(paused)->error_message;
  expect_published(paused, "WindowPause");
  // Four published videos and nothing partial: the cancelled task left nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator(output), fs::directory_iterator()), 4);
}

// A mistyped password: the service refuses, and the form the user sees
// next is open again with the e-mail still in it and the reason shown.
TEST_F(WindowAgainstStandin, ARefusedPasswordKeepsTheFormOpenWithTheEmail) {
  open_window();
  ASSERT_TRUE(wait_until([&] { return !window->account_controller().busy(); }));
  struct Seen {
    LoginDialog* dialog;
    QString email, password, notice;
  };
  std::vector<Seen> turns;
  // Each turn waits for a form that takes entries: the first one opened,
  // then the same one once the refusal is back.
  std::function<void()> answer_next_turn = [&] {
    auto* dialog = qobject_cast<LoginDialog*>(QApplication::activeModalWidget());
    if (!dialog || dialog->busy()) {
      QTimer::singleShot(10, window.get(), answer_next_turn);
      return;
    }
    turns.push_back({dialog, dialog->email_edit->text(), dialog->password_edit->text(), dialog->notice_label->text()});
    if (turns.size() == 1) {
      dialog->email_edit->setText(QString::fromLatin1(EMAIL));
      dialog->password_edit->setText(QStringLiteral("wrong-password"));
      QTimer::singleShot(0, window.get(), answer_next_turn);
    } else {
      dialog->password_edit->setText(QString::fromLatin1(PASSWORD));
    }
    QTest::mouseClick(dialog->login_button, Qt::LeftButton);
  };
  QTimer::singleShot(0, window.get(), answer_next_turn);
  QTest::mouseClick(window->header->identity_frame, Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return signed_in() && !window->account_controller().busy(); }));
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[1].dialog, turns[0].dialog);
  EXPECT_EQ(turns[1].email, QString::fromLatin1(EMAIL));
  EXPECT_TRUE(turns[1].password.isEmpty());
  EXPECT_EQ(turns[1].notice, QString::fromStdString(user_message(ErrorCode::INVALID_CREDENTIALS)));
  EXPECT_TRUE(prompts->warnings.empty());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(WindowAgainstStandin, AWindowOpenedAgainShowsItsHistoryAndContinuesTheUnfinishedDownload) {
  open_window();
  sign_in();
  const std::vector<std::string> done = submit({"ReopenDone"});
  ASSERT_TRUE(wait_until([&] { return has_status(done[0], TaskStatus::COMPLETED); }));
  // A batch of two: the first analysis answered gives a download held
  // halfway, the other waits for its analysis when the window closes.
  holds->hold_next(1);
  auto analysis = std::make_shared<standin::AnswerGate>();
  service_->faults().arm_for("analyze", standin::ApiFault::held(analysis), 2);
  analysis->let_through(1);
  const std::vector<std::string> batch = submit({"ReopenHeld", "ReopenAnalysing"});
  ASSERT_EQ(batch.size(), 2u);
  ASSERT_TRUE(wait_until([&] { return holds->held().size() == 1; }));
  ASSERT_TRUE(analysis->wait_for_arrivals(2, WAIT_LIMIT)) << "the second analysis never reached the service";
  const std::vector<std::string> unfinished{holds->held()[0]};
  const std::vector<std::string> analysing{batch[0] == unfinished[0] ? batch[1] : batch[0]};
  const std::string done_title = shown(done[0])->title;
  const std::string held_title = shown(unfinished[0])->title;
  const std::vector<TaskTimelineEntry> done_timeline = shown(done[0])->timeline;
  const std::vector<TaskTimelineEntry> held_timeline = shown(unfinished[0])->timeline;

  // The close does not wait for the held download; once it lets go, the run
  // ends with its partial file and recovery record kept.
  ASSERT_TRUE(window->close());
  holds->release_all();
  analysis->open();
  window.reset();
  services.reset();  // the engine waits for its runs here
  // Both unfinished tasks left a recovery record; the analysing one loses
  // its record, as when writing it failed, so the engine cannot take it back.
  const fs::path records = state / "app-data" / "recovery";
  ASSERT_TRUE(fs::exists(records / (unfinished[0] + ".bin")));
  ASSERT_TRUE(fs::remove(records / (analysing[0] + ".bin")));

  open_window();
  ASSERT_TRUE(wait_until([&] { return signed_in(); }));  // the stored session
  ASSERT_EQ(window->tasks().size(), 3u);
  // Not taken back: the close recorded it as an unfinished download, and
  // without its record it can only be pasted again (a history entry never
  // allows a retry by itself). Only a task still active in the history, as
  // after a crash, is marked interrupted.
  const DownloadTask lost = *shown(analysing[0]);
  EXPECT_EQ(lost.status, TaskStatus::FAILED);
  EXPECT_EQ(lost.error_code, "LOCAL_STORAGE_ERROR");
  EXPECT_FALSE(lost.can_retry);
  EXPECT_FALSE(row(analysing[0])->control_button->isEnabled());
  EXPECT_TRUE(has_status(done[0], TaskStatus::COMPLETED));
  EXPECT_EQ(shown(done[0])->title, done_title);
  expect_published(done[0], "ReopenDone");
  // Each timeline comes back entry by entry with its own time; the task
  // taken back continues it with the lines of its close and its restore.
  const auto same_entries = [](const std::vector<TaskTimelineEntry>& a, const std::vector<TaskTimelineEntry>& b) {
    if (a.size() > b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].time_text != b[i].time_text || a[i].message != b[i].message) return false;
    }
    return true;
  };
  EXPECT_GT(done_timeline.size(), 3u);
  EXPECT_TRUE(same_entries(done_timeline, shown(done[0])->timeline));
  EXPECT_EQ(shown(done[0])->timeline.size(), done_timeline.size());
  EXPECT_TRUE(same_entries(held_timeline, shown(unfinished[0])->timeline));
  EXPECT_GT(shown(unfinished[0])->timeline.size(), held_timeline.size()) << "the close and the restore add theirs";
  const auto reading = std::count_if(done_timeline.begin(), done_timeline.end(),
                                     [](const TaskTimelineEntry& e) { return e.message == "正在读取素材内容"; });
  EXPECT_EQ(reading, 1) << "the stage a task is created in is not entered twice";
  // Taken back by the engine from its record: a failure that continues.
  const DownloadTask restored = *shown(unfinished[0]);
  EXPECT_EQ(restored.title, held_title);
  EXPECT_EQ(restored.status, TaskStatus::FAILED);
  EXPECT_TRUE(restored.can_retry);
  EXPECT_EQ(restored.error_code, "LOCAL_STORAGE_ERROR");
  EXPECT_EQ(row(unfinished[0])->control_button->text(), QStringLiteral("继续下载"));
  // Its row shows the share of the file its partial holds, which the
  // download continues from, read from the partial as it lies on disk.
  std::int64_t on_disk = 0;
  std::int64_t total = 0;
  for (const auto& entry : fs::directory_iterator(output)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(unfinished[0] + "_video") && name.ends_with(".part")) {
      on_disk = static_cast<std::int64_t>(entry.file_size());
      total = transfers::read_checkpoint(entry.path()).total;
    }
  }
  ASSERT_GT(on_disk, 0);
  ASSERT_LE(on_disk, total);
  EXPECT_EQ(restored.progress, download_band_progress(on_disk, total));
  EXPECT_GT(restored.progress, DOWNLOAD_PROGRESS_START) << "not an empty bar";
  EXPECT_EQ(row(unfinished[0])->progress_bar->value(), restored.progress);
  EXPECT_EQ(row(unfinished[0])->progress_label->full_text(),
            QStringLiteral("%1% · %2 · 未完成")
                .arg(restored.progress)
                .arg(QString::fromStdString(format_downloaded_size(on_disk))));

  click(row(unfinished[0])->control_button);
  ASSERT_TRUE(wait_until([&] { return has_status(unfinished[0], TaskStatus::COMPLETED); }))
      << shown(unfinished[0])->error_message;
  expect_published(unfinished[0], "ReopenHeld");
  EXPECT_EQ(std::distance(fs::directory_iterator(output), fs::directory_iterator()), 2);
}

// The steps of a report from the field, with small files: a batch of ten;
// the window closed while the fifth is paused and the sixth and seventh
// download; the program opened again, "继续下载" on the sixth and then on
// the fifth, and the fifth cancelled while its download thread has just
// reported progress that the window has not taken in yet. The row ends
// cancelled, with its partial file, its checkpoint record and its recovery
// record gone, and the notice line never calls the page ready while the
// sixth downloads.
TEST_F(WindowAgainstStandin, ACancelAfterARestartAndAContinueEndsTheRowCancelled) {
  open_window();
  sign_in();
  window->show();
  // Every download stops before it begins; the first four are let go as
  // they come, so the fifth, sixth and seventh take the three worker
  // threads and the last three wait for one when the window closes.
  holds->hold_next_at_start(10);
  std::vector<std::string> names;
  for (int i = 1; i <= 10; ++i) names.push_back("FieldBatch" + std::to_string(i));
  const std::vector<std::string> ids = submit(names);
  ASSERT_EQ(ids.size(), 10u);
  const std::set<std::string> kept{ids[4], ids[5], ids[6]};
  std::set<std::string> released;
  ASSERT_TRUE(wait_until([&] {
    for (const std::string& id : holds->held()) {
      if (!kept.contains(id) && released.insert(id).second) holds->release(id);
    }
    return holds->held().size() == released.size() + 3;
  }));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(wait_until([&] { return has_status(ids[i], TaskStatus::COMPLETED); }));
  const std::string& fifth = ids[4];
  const std::string& sixth = ids[5];
  ASSERT_TRUE(wait_until([&] { return row(fifth)->control_button->text() == QStringLiteral("暂停"); }));
  click(row(fifth)->control_button);
  ASSERT_TRUE(has_status(fifth, TaskStatus::PAUSED));

  ASSERT_TRUE(window->close());
  holds->release_all();
  window.reset();
  services.reset();

  holds = std::make_shared<DownloadHolds>();
  open_window();
  window->show();
  ASSERT_TRUE(wait_until([&] { return signed_in(); }));
  for (int i = 4; i < 10; ++i) {
    EXPECT_TRUE(has_status(ids[i], TaskStatus::FAILED)) << i;
    EXPECT_EQ(row(ids[i])->control_button->text(), QStringLiteral("继续下载")) << i;
  }
  EXPECT_EQ(window->notice_label->text(), QStringLiteral("就绪，等待添加素材"));

  holds->hold_next(2);
  click(row(sixth)->control_button);
  ASSERT_TRUE(wait_until([&] { return holds->held().size() == 1; }));
  EXPECT_EQ(window->notice_label->text(), QStringLiteral("任务执行中"));
  click(row(fifth)->control_button);
  // The fifth's download reports progress and stops; its report waits in
  // the window's queue while the cancel is clicked.
  ASSERT_TRUE(eventually([&] { return holds->held().size() == 2; }));
  const auto files_of = [&](const std::string& id) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(output)) count += entry.path().filename().string().starts_with(id);
    return count;
  };
  EXPECT_EQ(files_of(fifth), 2) << "its partial file and checkpoint record";
  Q_EMIT window->task_list->details_requested(QString::fromStdString(fifth));
  click(row(fifth)->cancel_button);
  EXPECT_TRUE(has_status(fifth, TaskStatus::CANCELLED));
  QCoreApplication::processEvents();
  holds->release_all();
  ASSERT_TRUE(wait_until([&] { return has_status(sixth, TaskStatus::COMPLETED); })) << shown(sixth)->error_message;
  // Every run has ended and every report has arrived.
  ASSERT_TRUE(wait_until([&] { return services->task_service()->running_task_ids().empty(); }));
  QCoreApplication::processEvents();

  EXPECT_FALSE(window->download_workspace().page_working());
  const DownloadTask cancelled = *shown(fifth);
  EXPECT_EQ(cancelled.status, TaskStatus::CANCELLED);
  EXPECT_EQ(cancelled.timeline.back().message, "任务已取消");
  EXPECT_EQ(row(fifth)->status_label->text(), QStringLiteral("任务已取消"));
  EXPECT_EQ(row(fifth)->control_button->text(), QStringLiteral("已取消"));
  EXPECT_FALSE(row(fifth)->cancel_button->isVisible());
  EXPECT_TRUE(window->detail_drawer->diagnostics_text().contains(QStringLiteral("\"status\": \"cancelled\"")));
  EXPECT_EQ(files_of(fifth), 0);
  EXPECT_FALSE(fs::exists(state / "app-data" / "recovery" / (fifth + ".bin")));
  expect_published(sixth, names[5]);
  EXPECT_EQ(window->notice_label->text(), QStringLiteral("就绪，等待添加素材"));
}

// A save folder the program cannot write is found before any link of the
// batch reaches the service: no task, no analysis, and no quota spent.
TEST_F(WindowAgainstStandin, AnUnwritableSaveFolderSpendsNoQuota) {
  open_window();
  sign_in();
  fs::create_directories(output);
  const std::int64_t before = service_->model().account_view(EMAIL, QDateTime::currentMSecsSinceEpoch()).daily.used;
  service_->clear_exchanges();
  {
    rename::testing::PermissionsEnforced enforced;
    fs::permissions(output, fs::perms::owner_read | fs::perms::owner_exec);
    if (!rename::testing::PermissionsEnforced::active(folder.path())) {
      fs::permissions(output, fs::perms::owner_all);
      GTEST_SKIP() << "file permissions cannot be enforced here";
    }
    window->material_input->path_edit->setText(QString::fromStdString(output.string()));
    window->material_input->text_edit->setPlainText(QString::fromStdString(link("ReadOnlyFolder")));
    QTest::mouseClick(window->material_input->primary_button, Qt::LeftButton);
    fs::permissions(output, fs::perms::owner_all);
  }
  EXPECT_EQ(window->notice_label->text(), QString::fromStdString(user_message(ErrorCode::LOCAL_STORAGE_ERROR)));
  EXPECT_TRUE(window->tasks().empty());
  EXPECT_EQ(window->material_input->text_edit->toPlainText().toStdString(), link("ReadOnlyFolder"));
  QCoreApplication::processEvents();
  for (const standin::ExchangeRecord& exchange : service_->exchanges()) EXPECT_NE(exchange.operation, "analyze");
  EXPECT_EQ(service_->model().account_view(EMAIL, QDateTime::currentMSecsSinceEpoch()).daily.used, before);
  EXPECT_TRUE(fs::is_empty(output)) << "the probe file was removed";
}

TEST_F(WindowAgainstStandin, AfterAProgramThatEndedWithoutClosingAnUnrecordedTaskIsMarkedInterrupted) {
  open_window();
  sign_in();
  holds->hold_next(1);
  const std::vector<std::string> ids = submit({"CrashHeld"});
  ASSERT_TRUE(wait_until([&] { return holds->held().size() == 1; }));
  // The history was last written with the download running; then the
  // program ended without its close, and the task's record is gone.
  ASSERT_TRUE(window->download_workspace().persist_history());
  window.reset();
  holds->release_all();
  services.reset();
  fs::remove(state / "app-data" / "recovery" / (ids[0] + ".bin"));

  open_window();
  const DownloadTask interrupted = *shown(ids[0]);
  EXPECT_EQ(interrupted.status, TaskStatus::FAILED);
  EXPECT_EQ(interrupted.error_code, "INTERRUPTED");
  EXPECT_EQ(interrupted.error_message, "上次任务已中断，请重新粘贴素材后创建新任务");
}

}  // namespace
}  // namespace kovra::testing
