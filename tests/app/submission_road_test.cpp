// The submission road, from the primary button to the started batch.

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <fstream>

#include "app/domain/value_errors.h"
#include "app/storage/local_history.h"
#include "app/storage/local_preferences.h"
#include "app/ui/download/material_input.h"
#include "app/ui/download/task_list.h"
#include "tests/app/window_fixture.h"

namespace kovra::testing {
namespace {

// Each n gives a distinct link; link(1) ends in abc1/.
std::string link(int n) { return "https://v.douyin.com/abc" + std::to_string(n) + "/"; }

class SubmissionRoadTest : public WindowTest {
 protected:
  void SetUp() override {
    open_signed_in();
    // Every test starts with the save folder set to out under the test folder.
    choose_output_folder();
  }
  void choose_output_folder() {
    window->material_input->path_edit->setText(QString::fromStdString((folder.path() / "out").string()));
  }
  // The window again, over an account with `remaining` uses left.
  void reopen_with_remaining(int remaining) {
    // The scripted session hands this snapshot to the next window's restore.
    SnapshotSpec spec;
    spec.remaining = remaining;
    session->restores.push_back(ScriptedSession::give(snapshot(spec)));
    // The old window is destroyed before the new one opens over the same fixture.
    window.reset();
    open_window();
    // run_calls lets the new window's restore finish, so the snapshot is in effect.
    run_calls();
    // A new window starts without the folder field filled, so it is set again.
    choose_output_folder();
  }
  void paste(const std::string& text) { window->material_input->text_edit->setPlainText(QString::fromStdString(text)); }
  void press() { window->material_input->primary_button->click(); }
  std::string pasted() const { return window->material_input->text_edit->toPlainText().toStdString(); }
};

TEST_F(SubmissionRoadTest, RefusesBadPastesWithTheFirstFailingCheck) {
  // Each case holds a paste, the prefix checkbox state, the prefix text and the notice that press
  // must show.
  struct Case {
    std::string paste;
    bool prefix;
    std::string prefix_text;
    const char* notice;
  };
  // 51 links, one over the 50 allowed in one submission.
  std::string fifty_one;
  for (int i = 0; i < 51; ++i) fifty_one += link(i) + "\n";
  // Each case breaks one check. Blank lines are not counted as items: in the sixth case "no link
  // here" is item 2. Several bad items are listed together, as 1, 3 and 4 in the last case.
  const Case cases[] = {
      {"", false, "", "请先粘贴需要处理的素材内容"},
      {fifty_one, false, "", "单次最多处理 50 条素材，请分批提交"},
      {link(1) + std::string(20000, 'x'), false, "", "单条素材内容过长，请只保留分享内容或链接"},
      {link(1), true, "  ", "请输入批量文件前缀名"},
      {link(1), true, "a-b", "文件前缀仅支持中文、英文字母和数字"},
      {link(1) + "\n\nno link here", false, "", "第 2 条素材未识别到有效链接，请粘贴视频分享链接或包含链接的完整文案"},
      {"x\n" + link(1) + "\ny\nz", false, "", "第 1、3、4 条素材未识别到有效链接，请检查后重新提交"},
  };
  // All three fields are set anew for each case, so an earlier case's prefix does not carry over.
  for (const Case& c : cases) {
    paste(c.paste);
    window->material_input->filename_prefix_checkbox->setChecked(c.prefix);
    window->material_input->filename_prefix_edit->setText(QString::fromStdString(c.prefix_text));
    press();
    EXPECT_EQ(notice().toStdString(), c.notice);
    EXPECT_EQ(notice_role(), "warning");
    // A refused paste stays in the field unchanged.
    EXPECT_EQ(pasted(), c.paste);
  }
  EXPECT_TRUE(engine->creations.empty());
}

TEST_F(SubmissionRoadTest, ALineOfExactlyTheLimitPasses) {
  // A link and a space, padded with x to exactly 20000 characters. Everything is ASCII, so size()
  // counts characters. The over-long case above is link(1) plus 20000 x's, which is past the
  // limit.
  std::string line = link(1) + " ";
  line += std::string(20000 - line.size(), 'x');
  paste(line);
  press();
  EXPECT_EQ(engine->creations.size(), 1u);
}

TEST_F(SubmissionRoadTest, ASuccessfulBatchStartsClearsThePasteAndSavesTheHistory) {
  // The blank line between the first two links is dropped: the engine receives the three links
  // joined by single newlines.
  paste(link(1) + "\n\n" + link(2) + "\n" + link(3));
  press();
  ASSERT_EQ(engine->creations.size(), 1u);
  const auto& creation = engine->creations[0];
  EXPECT_EQ(creation.material_text, link(1) + "\n" + link(2) + "\n" + link(3));
  EXPECT_EQ(creation.output_dir, folder.path() / "out");
  // The first batch is numbered from 1, and no prefix is sent because the checkbox is off.
  EXPECT_EQ(creation.options.sequence_start, 1);
  EXPECT_FALSE(creation.options.filename_prefix);
  ASSERT_TRUE(creation.options.source_fingerprints);
  // One fingerprint per item, in order: index 1 belongs to link(2), since the blank line was
  // dropped.
  EXPECT_EQ((*creation.options.source_fingerprints)[1], fingerprints->fingerprint(link(2)));
  // Submitting creates the save folder.
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "out"));

  EXPECT_EQ(notice(), "AI已接收 3 条素材，正在智能分析");
  EXPECT_EQ(notice_role(), "success");
  EXPECT_EQ(pasted(), "");
  EXPECT_EQ(window->tasks().size(), 3u);
  // Titles carry two-digit numbers counted from the sequence start, so the third task is 03.
  EXPECT_EQ(window->tasks()[2].title, "AI智能素材 03");
  run_history_writes();
  EXPECT_EQ(LocalHistoryStore(history_path, LocalHistoryStoreOptions{.protector = sealer}).load().size(), 3u);
  // The accepted folder is remembered in preferences beside the history file.
  EXPECT_EQ(LocalPreferencesStore(history_path.parent_path() / "preferences.json").load_output_dir(),
            folder.path() / "out");

  // The batch runs: locked card, disabled busy button, progress shown.
  EXPECT_EQ(window->material_input->primary_button->text(), "任务执行中");
  EXPECT_FALSE(window->material_input->primary_button->isEnabled());
  EXPECT_FALSE(window->aggregate_progress->isHidden());
  press();  // reaches the road only through the slot
  // The disabled button does nothing, so the road is called directly to show its own busy refusal.
  workspace().process_materials();
  EXPECT_EQ(notice(), "当前批次任务执行中，请等待完成");
  // Quota reports while the batch runs never call the page idle; an
  // exhausted quota still says so.
  Q_EMIT engine->quota_updated(quota_summary(quota(QuotaScope::SUBSCRIBER_DAILY, 100, 97), 0));
  EXPECT_EQ(notice(), "当前批次任务执行中，请等待完成");
  // A report of 0 remaining replaces the busy notice even mid-batch.
  Q_EMIT engine->quota_updated(quota_summary(quota(QuotaScope::SUBSCRIBER_DAILY, 100, 0), 0));
  EXPECT_EQ(notice(), "今日 AI 分析额度已用完");
  // A later report with uses left does not clear the exhausted notice while the batch still runs.
  Q_EMIT engine->quota_updated(quota_summary(quota(QuotaScope::SUBSCRIBER_DAILY, 100, 96), 0));
  EXPECT_EQ(notice(), "今日 AI 分析额度已用完");

  // The next batch continues the numbering.
  for (const auto& task : window->tasks()) {
    DownloadTask done = engine->records.at(task.id);
    done.status = TaskStatus::COMPLETED;
    done.progress = 100;
    engine->report(done);
  }
  EXPECT_EQ(window->material_input->primary_button->text(), "AI智能分析并下载");
  EXPECT_TRUE(window->aggregate_progress->isHidden());
  Q_EMIT engine->quota_updated(quota_summary(quota(QuotaScope::SUBSCRIBER_DAILY, 100, 95), 0));
  EXPECT_EQ(notice(), "就绪，等待添加素材") << "idle again once the batch has ended";
  paste(link(9));
  press();
  // Three tasks were made so far, so the next batch starts at 4 and its title ends in 04.
  EXPECT_EQ(engine->creations.back().options.sequence_start, 4);
  EXPECT_EQ(window->tasks().back().title, "AI智能素材 04");
}

TEST_F(SubmissionRoadTest, APrefixGoesToTheEngineOnlyWhenChecked) {
  // The prefix is typed but the checkbox is off, so the engine receives no prefix.
  window->material_input->filename_prefix_edit->setText(QStringLiteral("夏日"));
  paste(link(1));
  press();
  EXPECT_FALSE(engine->creations.back().options.filename_prefix);
  // The batch is finished first, or the next press would be refused as busy.
  for (const auto& task : window->tasks()) {
    DownloadTask done = engine->records.at(task.id);
    done.status = TaskStatus::COMPLETED;
    engine->report(done);
  }
  window->material_input->filename_prefix_checkbox->setChecked(true);
  window->material_input->filename_prefix_edit->setText(QStringLiteral("夏日"));
  paste(link(2));
  press();
  EXPECT_EQ(engine->creations.back().options.filename_prefix, "夏日");
}

TEST_F(SubmissionRoadTest, OnlyAWholeSaveFolderIsTakenAndAnyOtherCostsNothing) {
  // A relative folder would land under the working folder: here the test's
  // own, where nothing may appear. "~" is the test's folder too.
  const std::filesystem::path home = folder.path() / "home";
  std::filesystem::create_directories(home);
  const std::filesystem::path working = std::filesystem::current_path();
  // Changing the working folder makes any relative path land inside the test folder, where the
  // final checks look.
  std::filesystem::current_path(folder.path());
  // HOME is pointed at the test's home folder, so "~" expands under it.
  qputenv("HOME", QByteArray::fromStdString(home.string()));
  struct Case {
    QString field;
    std::optional<std::filesystem::path> taken;  // nothing: refused
  };
  const std::filesystem::path absolute = folder.path() / "absolute";
  // Blank fields, including tab and a full-width space, and relative forms are refused, as is a
  // "~" not at the start. "~/x" and "~" expand under HOME, and an absolute path is taken with its
  // surrounding spaces trimmed.
  const Case cases[] = {
      {QString(), std::nullopt},
      {QStringLiteral("   "), std::nullopt},
      {QStringLiteral("\t\u3000 "), std::nullopt},
      {QStringLiteral("xyz"), std::nullopt},
      {QStringLiteral("./x"), std::nullopt},
      {QStringLiteral("../x"), std::nullopt},
      {QStringLiteral("x/~/y"), std::nullopt},
      {QStringLiteral("~/x"), home / "x"},
      {QStringLiteral("~"), home},
      {QStringLiteral(" ") + QString::fromStdString(absolute.string()) + QStringLiteral(" "), absolute},
  };
  // Every case uses a fresh link, so no press meets the duplicate question about earlier completed
  // tasks.
  int next_link = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field.toStdString());
    window->material_input->path_edit->setText(c.field);
    const std::size_t created = engine->creations.size();
    paste(link(++next_link));
    press();
    if (!c.taken) {
      EXPECT_EQ(notice().toStdString(), "请选择完整的保存位置");
      EXPECT_EQ(notice_role(), "warning");
      EXPECT_EQ(engine->creations.size(), created) << "no task, so no analysis and no quota";
      EXPECT_EQ(pasted(), link(next_link));
      // A refused folder is neither trimmed nor rewritten in the field.
      EXPECT_EQ(window->material_input->path_edit->text(), c.field) << "the field is left as typed";
      continue;
    }
    ASSERT_EQ(engine->creations.size(), created + 1);
    EXPECT_EQ(engine->creations.back().output_dir, *c.taken);
    EXPECT_TRUE(std::filesystem::is_directory(*c.taken));
    // Each accepted batch is completed, so the next case is not refused as busy.
    for (const auto& task : window->tasks()) {
      DownloadTask done = engine->records.at(task.id);
      done.status = TaskStatus::COMPLETED;
      engine->report(done);
    }
  }
  // The environment and the working folder are restored before the final checks.
  qunsetenv("HOME");
  std::filesystem::current_path(working);
  // None of the relative names appeared in the test folder.
  for (const char* relative : {"xyz", "x", "home/x/~"}) {
    EXPECT_FALSE(std::filesystem::exists(folder.path() / relative)) << relative;
  }
  // Only the window's initial restore reached the session: refusals make no service call.
  EXPECT_EQ(session->calls, std::vector<std::string>{"restore"}) << "no exchange with the service";
}

TEST_F(SubmissionRoadTest, AnUnsafeSaveFolderCreatesNothing) {
  std::filesystem::create_directories(folder.path() / "real");
  // The save field points at a symbolic link to a real folder, which press refuses as an error.
  std::filesystem::create_directory_symlink(folder.path() / "real", folder.path() / "link");
  window->material_input->path_edit->setText(QString::fromStdString((folder.path() / "link").string()));
  paste(link(1));
  press();
  EXPECT_EQ(notice(), "无法写入保存目录，请检查空间或权限");
  EXPECT_EQ(notice_role(), "error");
  EXPECT_TRUE(engine->creations.empty());
  // No preferences file is written, since the folder was never accepted.
  EXPECT_FALSE(std::filesystem::exists(history_path.parent_path() / "preferences.json"));

  // A folder longer than a task's recovery record can hold (4096 code
  // points) is refused the same way, before any part of it is made.
  std::filesystem::path long_folder = folder.path() / "long";
  while (long_folder.string().size() <= 4096) long_folder /= std::string(200, 'd');
  window->material_input->path_edit->setText(QString::fromStdString(long_folder.string()));
  press();
  EXPECT_EQ(notice(), "无法写入保存目录，请检查空间或权限");
  EXPECT_TRUE(engine->creations.empty());
  // Not even the first part, "long", was created.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "long"));
}

TEST_F(SubmissionRoadTest, RefusedAccessPromptsThenOffersSignInOrPurchase) {
  // The next window restores a signed-out session.
  session->restores.push_back(ScriptedSession::give(signed_out_snapshot()));
  window.reset();
  open_window();
  run_calls();
  paste(link(1));
  // Answers are used in order: acknowledge on the first press, sign in on the second.
  dialogs->access_answers = {AccessPromptAction::ACK, AccessPromptAction::LOGIN};
  press();
  EXPECT_EQ(notice(), QString::fromStdString(user_message(ErrorCode::LOCAL_LOGIN_REQUIRED)));
  // Acknowledging opens no sign-in, and the paste is kept.
  EXPECT_EQ(sign_in_prompts, 0);
  press();
  EXPECT_EQ(sign_in_prompts, 1);
  ASSERT_EQ(dialogs->access_prompts.size(), 2u);
  // The first access prompt already offered the login action.
  EXPECT_EQ(dialogs->access_prompts[0].action, "login");
  EXPECT_TRUE(engine->creations.empty());
  EXPECT_EQ(pasted(), link(1));
}

TEST_F(SubmissionRoadTest, WithoutAFingerprintKeyEverySubmissionIsRefused) {
  // The window is rebuilt without the fixture's fingerprint provider.
  with_fingerprints = false;
  window.reset();
  // HOME is set only while the window opens, which places its history folder under the test
  // folder.
  qputenv("HOME", QByteArray::fromStdString(folder.path().string()));
  // An unreadable key file: a folder stands where the key belongs.
  std::filesystem::create_directories(history_path.parent_path() / "history-fingerprint.key");
  session->restores.push_back(ScriptedSession::give(snapshot()));
  open_window();
  qunsetenv("HOME");
  run_calls();
  paste(link(1));
  press();
  // Without a readable key every press is refused with the history error, before any creation.
  EXPECT_EQ(notice(), QString::fromStdString(user_message(ErrorCode::LOCAL_HISTORY_ERROR)));
  EXPECT_EQ(notice_role(), "error");
  EXPECT_TRUE(engine->creations.empty());
}

// Its SetUp submits link(1) and link(2) and completes both, as tasks 01 and 02.
class DuplicateRoadTest : public SubmissionRoadTest {
 protected:
  void SetUp() override {
    SubmissionRoadTest::SetUp();
    paste(link(1) + "\n" + link(2));
    press();
    for (const auto& task : window->tasks()) {
      DownloadTask done = engine->records.at(task.id);
      done.status = TaskStatus::COMPLETED;
      engine->report(done);
    }
  }
};

TEST_F(DuplicateRoadTest, RepeatsOfCompletedDownloadsAreAsked) {
  paste(link(1) + "\n" + link(5) + "\n" + link(2));
  // link(1) and link(2) repeat completed downloads and link(5) is new. NO_ALL declines both
  // repeats in one answer, so only link(5) goes to the engine.
  dialogs->duplicate_answers = {DuplicateChoice::NO_ALL};
  press();
  ASSERT_EQ(dialogs->duplicate_prompts.size(), 1u);
  // The prompt names the repeated input by its number, 1, and the completed task titled 01.
  EXPECT_EQ(dialogs->duplicate_prompts[0].first.input_number, 1);
  EXPECT_EQ(dialogs->duplicate_prompts[0].first.task_titles, (std::vector<std::string>{"AI智能素材 01"}));
  // The second member is true when answers for all repeats are offered, as there are two repeats
  // here.
  EXPECT_TRUE(dialogs->duplicate_prompts[0].second);
  EXPECT_EQ(engine->creations.back().material_text, link(5));

  for (const auto& task : window->tasks()) {
    DownloadTask done = engine->records.at(task.id);
    done.status = TaskStatus::COMPLETED;
    engine->report(done);
  }
  // One repeat alone offers no answers for all; all declined keeps the paste.
  paste(link(2) + "\n" + link(7) + "\n" + link(7));
  press();
  EXPECT_FALSE(dialogs->duplicate_prompts.back().second);
  EXPECT_EQ(engine->creations.back().material_text, link(7) + "\n" + link(7));
  for (const auto& task : window->tasks()) {
    DownloadTask done = engine->records.at(task.id);
    done.status = TaskStatus::COMPLETED;
    engine->report(done);
  }
  paste(link(1));
  // The only item repeats a completed download and is declined, so nothing is left to create and
  // the paste is kept.
  press();
  EXPECT_EQ(notice(), "没有需要创建的任务，输入内容已保留");
  EXPECT_EQ(notice_role(), "muted");
  EXPECT_EQ(pasted(), link(1));
}

TEST_F(SubmissionRoadTest, ABatchLargerThanTheQuotaIsCutAfterConfirmation) {
  // The account is reopened with 3 uses left.
  reopen_with_remaining(3);
  std::string five;
  for (int i = 1; i <= 5; ++i) five += link(i) + "\n";
  paste(five);
  // The first quota prompt is declined and the second accepted.
  dialogs->quota_answers = {false, true};
  press();
  EXPECT_EQ(notice(), "未创建任务，输入内容已保留");
  // The prompt carries the number asked for and the number left: 5 and 3.
  EXPECT_EQ(dialogs->quota_prompts.back(), std::make_pair(5, 3));
  press();
  // Accepting keeps the first 3 links and drops the rest.
  EXPECT_EQ(engine->creations.back().material_text, link(1) + "\n" + link(2) + "\n" + link(3));
}

// A refusal of an earlier press does not stay on the notice line while a
// dialog of a later one asks: the line says what the page is doing.
TEST_F(SubmissionRoadTest, ADialogReplacesAnOlderRefusalOnTheNoticeLine) {
  reopen_with_remaining(3);
  // The idle notice of the fresh window, captured before any press.
  const QString idle = notice();
  std::string sixty;
  for (int i = 1; i <= 60; ++i) sixty += link(i) + "\n";
  paste(sixty);
  press();
  const QString refusal = QStringLiteral("单次最多处理 50 条素材，请分批提交");
  ASSERT_EQ(notice(), refusal);

  std::vector<QString> while_asked;
  // Both hooks record the notice line while a dialog is open.
  dialogs->during_prompt = [&] { while_asked.push_back(notice()); };
  prompts->during_question = [&] { while_asked.push_back(notice()); };
  std::string fifty;
  for (int i = 1; i <= 50; ++i) fifty += link(i) + "\n";
  paste(fifty);
  press();
  // A quota prompt for 50 against 3 left. While it asked, the notice no longer showed the earlier
  // refusal.
  EXPECT_EQ(dialogs->quota_prompts.back(), std::make_pair(50, 3));
  // This prompt was declined, which leaves the decline notice.
  EXPECT_EQ(notice(), "未创建任务，输入内容已保留");

  // The same for the confirmation of 清空记录, after a refusal of the road.
  paste(sixty);
  press();
  ASSERT_EQ(notice(), refusal);
  // A single link fits the remaining uses, so a task is made and then completed, and the clear
  // button has something to clear.
  paste(link(1));
  press();
  ASSERT_EQ(window->tasks().size(), 1u);
  for (const auto& task : window->tasks()) {
    DownloadTask done = engine->records.at(task.id);
    done.status = TaskStatus::COMPLETED;
    engine->report(done);
  }
  paste(sixty);
  press();
  ASSERT_EQ(notice(), refusal);
  // Clearing asks through the question prompt. The answer is no, so the task stays.
  window->task_list->clear_button->click();
  ASSERT_EQ(prompts->questions.size(), 1u);
  EXPECT_EQ(window->tasks().size(), 1u) << "declined";

  // Two notices were recorded, one per dialog, and both show the idle text.
  ASSERT_EQ(while_asked.size(), 2u);
  for (const QString& shown : while_asked) EXPECT_EQ(shown, idle);
  EXPECT_NE(idle, refusal);
}

TEST_F(SubmissionRoadTest, ARefusedCreationLeavesNoTaskButRemembersTheFolder) {
  // The engine's refusals: a failed record save, and a record over its
  // limits (a prefix or folder too long), which is the save folder's message
  // and never escapes the slot.
  const std::vector<std::pair<std::exception_ptr, ErrorCode>> refusals{
      {std::make_exception_ptr(ClientError(ErrorCode::RECOVERY_STORAGE_ERROR)), ErrorCode::RECOVERY_STORAGE_ERROR},
      {std::make_exception_ptr(InvalidValue("output directory is too long")), ErrorCode::LOCAL_STORAGE_ERROR},
  };
  paste(link(1));
  for (const auto& [failure, shown] : refusals) {
    // Each press reaches the engine and fails there, so both attempts are counted in creations.
    engine->create_failure = failure;
    press();
    EXPECT_EQ(notice(), QString::fromStdString(user_message(shown)));
    EXPECT_EQ(notice_role(), "error");
  }
  EXPECT_EQ(engine->creations.size(), 2u);
  // A failed creation adds no task to the window.
  EXPECT_TRUE(window->tasks().empty());
  EXPECT_EQ(pasted(), link(1));
  // The folder is remembered even though every creation failed.
  EXPECT_EQ(LocalPreferencesStore(history_path.parent_path() / "preferences.json").load_output_dir(),
            folder.path() / "out");
}

TEST_F(SubmissionRoadTest, AStartThatFailsPartWayCancelsTheQueuedRest) {
  // Starting fails at index 2. Tasks 0 and 1 stay active, and the three after them are cancelled
  // without retry.
  engine->start_fails_at = 2;
  std::string five;
  for (int i = 1; i <= 5; ++i) five += link(i) + "\n";
  paste(five);
  press();
  const std::vector<DownloadTask> tasks = window->tasks();
  ASSERT_EQ(tasks.size(), 5u);
  EXPECT_EQ(tasks[0].status, TaskStatus::ACTIVE);
  EXPECT_EQ(tasks[1].status, TaskStatus::ACTIVE);
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(tasks[i].status, TaskStatus::CANCELLED);
    EXPECT_FALSE(tasks[i].can_retry);
  }
  // The current batch holds only the two tasks that started.
  EXPECT_EQ(workspace().current_batch_task_ids(), (std::set<std::string>{tasks[0].id, tasks[1].id}));
  EXPECT_EQ(notice(), QString::fromStdString(user_message(ErrorCode::RECOVERY_STORAGE_ERROR)));
  // The paste is kept, and progress stays shown for the two tasks that run.
  EXPECT_EQ(pasted(), five);
  EXPECT_FALSE(window->aggregate_progress->isHidden());
}

}  // namespace
}  // namespace kovra::testing
