// The account side: start-up restore and reconnect, the quota sync after the
// daily reset, sign-in, sign-out, signed-in web pages and legal links, and
// the quota reports of the task engine.

#include <QPushButton>

#include "app/ui/account/account_header.h"
#include "app/ui/download/material_input.h"
#include "app/ui/widgets/legal_link_bar.h"
#include "tests/app/window_fixture.h"

namespace kovra::testing {
namespace {

using Answer = ScriptedSession::Answer;

class AccountFlowTest : public WindowTest {
 protected:
  // The restore answers are queued before the window opens, so the start-up restore and any
  // retries take them in order. run_calls then runs the background calls that opening scheduled.
  void open_with_restores(std::vector<Answer> answers) {
    for (auto& answer : answers) session->restores.push_back(std::move(answer));
    open_window();
    run_calls();
  }
  // Counts only restore calls in the session's call log, not logins, logouts or web sessions.
  int restores() const { return static_cast<int>(std::count(session->calls.begin(), session->calls.end(), "restore")); }
};

TEST_F(AccountFlowTest, AReachableBackendIsRestoredOnceAtStartUp) {
  open_with_restores({ScriptedSession::give(snapshot())});
  EXPECT_EQ(restores(), 1);
  EXPECT_EQ(account().account().mode(), AccountMode::SUBSCRIBER);
  EXPECT_TRUE(window->reconnect_button->isHidden());
  EXPECT_EQ(notice(), "就绪，等待添加素材");
  ASSERT_TRUE(engine->recovery_subject);
  // The engine's recovery subject is set from the restored account, with a lifetime scope and the
  // signed-in address.
  EXPECT_EQ(std::get<0>(*engine->recovery_subject), QuotaScope::ACCOUNT_LIFETIME);
  EXPECT_EQ(std::get<2>(*engine->recovery_subject), "user@example.com");
  EXPECT_TRUE(window->material_input->primary_button->isEnabled());
}

TEST_F(AccountFlowTest, NetworkFailuresAreRetriedThreeTimesThenGivenUp) {
  // The displayed seconds are the retry delays rounded up: 3600 ms shows as 4, 9600 as 10 and
  // 24000 as 24.
  factor = 1.2;
  // Four network-type failures cover the start-up restore plus three retries. No fifth restore is
  // tried.
  open_with_restores(
      {ScriptedSession::fail(ErrorCode::NETWORK_UNSTABLE), ScriptedSession::fail(ErrorCode::GATEWAY_TIMEOUT),
       ScriptedSession::fail(ErrorCode::GATEWAY_UNAVAILABLE), ScriptedSession::fail(ErrorCode::NETWORK_UNSTABLE)});
  const int delays[] = {3600, 9600, 24000};
  const char* seconds[] = {"4", "10", "24"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(window->startup_reconnect_timer->isActive());
    EXPECT_EQ(window->startup_reconnect_timer->interval(), delays[i]);
    EXPECT_EQ(notice(), QStringLiteral("连接暂未完成，%1 秒后自动重连").arg(QLatin1String(seconds[i])));
    EXPECT_EQ(account().account().badge_text(), "等待重新连接");
    EXPECT_FALSE(window->reconnect_button->isHidden());
    fire(window->startup_reconnect_timer);
    EXPECT_EQ(notice(), "正在重新连接 Kovra AI");
    run_calls();
  }
  EXPECT_EQ(restores(), 4);
  EXPECT_FALSE(window->startup_reconnect_timer->isActive());
  EXPECT_EQ(notice(), "连接暂未恢复，请检查网络后点击重新连接");
  EXPECT_EQ(account().account().badge_text(), "云端连接异常");
  EXPECT_FALSE(window->reconnect_button->isHidden());

  // The user starts the cycle again; it succeeds and ends.
  session->restores.push_back(ScriptedSession::give(snapshot()));
  window->reconnect_button->click();
  EXPECT_EQ(notice(), "正在重新连接 Kovra AI");
  run_calls();
  EXPECT_EQ(account().account().mode(), AccountMode::SUBSCRIBER);
  EXPECT_TRUE(window->reconnect_button->isHidden());
}

TEST_F(AccountFlowTest, AnotherFailureEndsTheCycleAtOnce) {
  // A disabled account is not a network failure, so no retry is armed and the reconnect state ends
  // inactive.
  open_with_restores({ScriptedSession::fail(ErrorCode::ACCOUNT_DISABLED)});
  EXPECT_FALSE(window->startup_reconnect_timer->isActive());
  EXPECT_TRUE(window->reconnect_button->isHidden());
  EXPECT_EQ(account().account().mode(), AccountMode::ACCOUNT_DISABLED);
  EXPECT_EQ(notice_role(), "error");
  EXPECT_FALSE(account().reconnect_state().active);
}

TEST_F(AccountFlowTest, AnAttemptDueDuringAnotherOperationWaitsForItsRelease) {
  open_with_restores({ScriptedSession::fail(ErrorCode::NETWORK_UNSTABLE)});
  // A plain restore (the engine's session_invalidated) runs; the retry falls due.
  Q_EMIT engine->session_invalidated();
  EXPECT_TRUE(account().busy());
  fire(window->startup_reconnect_timer);
  EXPECT_TRUE(account().reconnect_state().due);
  session->restores.push_back(ScriptedSession::fail(ErrorCode::NETWORK_UNSTABLE));
  session->restores.push_back(ScriptedSession::give(snapshot()));
  // The plain restore takes the queued failure and the due retry then takes the success. That
  // makes three restores: start-up, plain and retry.
  run_calls();
  EXPECT_EQ(restores(), 3);
  EXPECT_EQ(account().account().mode(), AccountMode::SUBSCRIBER);
  EXPECT_FALSE(account().reconnect_state().active);
}

TEST_F(AccountFlowTest, TheQuotaIsSyncedAfterTheDailyReset) {
  SnapshotSpec spec;
  spec.server_time = DateTime(2026, 5, 1, 23, 0, 0, 0, 0);
  spec.resets_at = DateTime(2026, 5, 2, 0, 0, 0, 0, 0);
  open_with_restores({ScriptedSession::give(snapshot(spec))});
  ASSERT_TRUE(window->quota_sync_timer->isActive());
  // The snapshot is 3600 s before the reset and the timer waits 3615000 ms, which is 15 s past it.
  EXPECT_EQ(window->quota_sync_timer->interval(), 3615000);
  // The sync window is expected to end 4800 s after the fixture clock's 1000.
  EXPECT_DOUBLE_EQ(account().quota_sync_state().window_deadline, 1000.0 + 4800.0);

  // Network failures retry every 300 s while the window allows, 3 attempts in all.
  session->restores.push_back(ScriptedSession::fail(ErrorCode::NETWORK_UNSTABLE));
  session->restores.push_back(ScriptedSession::fail(ErrorCode::NETWORK_UNSTABLE));
  session->restores.push_back(ScriptedSession::fail(ErrorCode::NETWORK_UNSTABLE));
  // Moving the clock to the timer's due time makes the firing count as the first sync attempt.
  clock = 1000.0 + 3615.0;
  fire(window->quota_sync_timer);
  EXPECT_EQ(account().quota_sync_state().attempts, 1);
  run_calls();
  EXPECT_EQ(window->quota_sync_timer->interval(), 300000);
  EXPECT_EQ(notice(), "额度正在后台同步，稍后将自动重试");
  clock += 300.0;
  fire(window->quota_sync_timer);
  run_calls();
  clock += 300.0;
  fire(window->quota_sync_timer);
  run_calls();
  // After the third failed attempt the timer stops and the account stays a subscriber. The give-up
  // does not record the reset as synced.
  EXPECT_FALSE(window->quota_sync_timer->isActive());
  EXPECT_EQ(notice(), "额度同步暂未完成，将在下次云端操作时更新");
  EXPECT_EQ(account().account().mode(), AccountMode::SUBSCRIBER);

  // The same reset arms again with the next snapshot, since the give-up
  // recorded nothing; a sync that succeeds records it.
  SnapshotSpec after = spec;
  after.server_time = DateTime(2026, 5, 2, 0, 20, 0, 0, 0);
  session->restores.push_back(ScriptedSession::give(snapshot(after)));
  Q_EMIT engine->session_invalidated();
  run_calls();
  ASSERT_TRUE(window->quota_sync_timer->isActive());
  // The new snapshot is already 20 minutes past the same reset, so the sync is armed 15 s ahead.
  EXPECT_EQ(window->quota_sync_timer->interval(), 15000);
  session->restores.push_back(ScriptedSession::give(snapshot(after)));
  fire(window->quota_sync_timer);
  run_calls();
  EXPECT_EQ(account().quota_sync_state().last_synced_reset_at, spec.resets_at);
  EXPECT_FALSE(window->quota_sync_timer->isActive());
}

TEST_F(AccountFlowTest, AQuotaSyncFailingOtherwiseIsReportedOnce) {
  SnapshotSpec spec;
  spec.resets_at = DateTime(2026, 5, 2, 0, 0, 0, 0, 0);
  open_with_restores({ScriptedSession::give(snapshot(spec))});
  // A gateway timeout is retried at start-up, but during a quota sync it ends the sync at once.
  // The reset is recorded as synced and the error's user message is shown.
  session->restores.push_back(ScriptedSession::fail(ErrorCode::GATEWAY_TIMEOUT));
  fire(window->quota_sync_timer);
  run_calls();
  EXPECT_FALSE(window->quota_sync_timer->isActive());
  EXPECT_EQ(account().quota_sync_state().last_synced_reset_at, spec.resets_at);
  EXPECT_EQ(notice(), QString::fromStdString(user_message(ErrorCode::GATEWAY_TIMEOUT)));
}

TEST_F(AccountFlowTest, SignInGoesThroughTheDialogAndTheSession) {
  open_with_restores({ScriptedSession::give(signed_out_snapshot())});
  // A nullopt dialog result is a cancelled sign-in. No login call is made and the account is not
  // left busy.
  sign_ins = {std::nullopt};
  Q_EMIT window->header->login_requested();
  EXPECT_EQ(window->account_navigation_label->text(), "已取消登录，未打开网页");
  EXPECT_FALSE(account().busy());

  // The password keeps its surrounding spaces on its way to the login call, as the recorded call
  // shows.
  sign_ins = {Credentials{"user@example.com", " secret "}};
  session->logins.push_back(ScriptedSession::give(snapshot()));
  int calls_seen = 0;
  during_sign_in_call = [&] {
    ++calls_seen;
    EXPECT_EQ(window->account_navigation_label->text(), "正在安全登录 Kovra 账号");
    EXPECT_TRUE(account().busy());
    EXPECT_FALSE(window->header->logout_button->isEnabled());
  };
  Q_EMIT window->header->login_requested();
  EXPECT_EQ(calls_seen, 1);
  // Two prompts in all: the cancelled one and the one that signed in.
  EXPECT_EQ(sign_in_prompts, 2);
  EXPECT_EQ(session->calls.back(), "login:user@example.com: secret ");
  EXPECT_EQ(window->account_navigation_label->text(), "登录成功");
  EXPECT_EQ(account().account().mode(), AccountMode::SUBSCRIBER);
  EXPECT_TRUE(window->header->logout_button->isEnabled());
}

// A refused sign-in stays in the form the user typed into: the form shows
// why and takes the next try, and the account operation goes on (the header
// stays disabled) instead of ending with a box.
TEST_F(AccountFlowTest, ARefusedSignInKeepsTheFormOpen) {
  open_with_restores({ScriptedSession::give(signed_out_snapshot())});
  // Three tries in one form. The first two logins fail and the third succeeds.
  sign_ins = {Credentials{"user@example.com", "wrong"}, Credentials{"user@example.com", "pw"},
              Credentials{"user@example.com", "pw"}};
  session->logins.push_back(ScriptedSession::fail(ErrorCode::INVALID_CREDENTIALS));
  session->logins.push_back(ScriptedSession::fail(ErrorCode::NETWORK_UNSTABLE));
  session->logins.push_back(ScriptedSession::give(snapshot()));
  std::vector<bool> held;
  // Runs after each refusal and records whether the operation still holds: busy, header frame
  // disabled, navigation active.
  after_sign_in_refusal = [&] {
    held.push_back(account().busy() && !window->header->identity_frame->isEnabled() &&
                   account().navigation_active());
  };
  Q_EMIT window->header->login_requested();
  // All three tries happened inside one form, and each refusal went to the form rather than to a
  // warning box.
  EXPECT_EQ(sign_in_prompts, 1);
  EXPECT_TRUE(prompts->warnings.empty());
  const std::vector<QString> refusals{QString::fromStdString(user_message(ErrorCode::INVALID_CREDENTIALS)),
                                      QStringLiteral("登录网络连接失败，请检查网络后重试")};
  EXPECT_EQ(sign_in_refusals, refusals);
  EXPECT_EQ(held, (std::vector<bool>{true, true}));
  EXPECT_EQ(account().account().mode(), AccountMode::SUBSCRIBER);
  EXPECT_EQ(window->account_navigation_label->text(), "登录成功");
  EXPECT_FALSE(account().busy());
}

TEST_F(AccountFlowTest, ClosingTheFormAfterARefusalEndsTheSignIn) {
  open_with_restores({ScriptedSession::give(signed_out_snapshot())});
  sign_ins = {Credentials{"user@example.com", "pw"}};
  // Only one set of credentials is scripted. After the refusal there is no further entry, so the
  // form counts as closed.
  session->logins.push_back(ScriptedSession::give(signed_out_snapshot()));  // answered, but nobody signed in
  Q_EMIT window->header->login_requested();
  // A login answered with a signed-out snapshot is reported to the form as AUTH_REQUIRED.
  EXPECT_EQ(sign_in_refusals, std::vector<QString>{QString::fromStdString(user_message(ErrorCode::AUTH_REQUIRED))});
  EXPECT_EQ(window->account_navigation_label->text(), "已取消登录，未打开网页");
  EXPECT_EQ(account().account().mode(), AccountMode::SIGNED_OUT);
  EXPECT_FALSE(account().busy());
  EXPECT_TRUE(window->header->identity_frame->isEnabled());
}

// The user closes the form while the call runs: the call's answer ends the
// sign-in. A success still signs in (the service made the session) but the
// road that asked for it (here the user centre) does not go on; a refusal
// is told on the navigation notice, with no form and no box.
TEST_F(AccountFlowTest, AFormClosedDuringTheCallLeavesTheEndToItsAnswer) {
  struct Case {
    const char* name;
    Answer login;
    AccountMode mode;
    QString navigation;
  };
  const Case cases[] = {
      {"signed in", ScriptedSession::give(snapshot()), AccountMode::SUBSCRIBER, QStringLiteral("登录成功")},
      {"refused", ScriptedSession::fail(ErrorCode::INVALID_CREDENTIALS), AccountMode::SIGNED_OUT,
       QString::fromStdString(user_message(ErrorCode::INVALID_CREDENTIALS))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case closes and drops the previous window and clears jobs, calls and prompt counts, so
    // it starts from a fresh window.
    if (window) window->close();
    window.reset();
    jobs.clear();
    session->calls.clear();
    sign_in_prompts = 0;
    open_with_restores({ScriptedSession::give(signed_out_snapshot())});
    sign_ins = {Credentials{"user@example.com", "pw"}};
    sign_in_closed_during_call = true;
    session->logins.push_back(c.login);
    // The account request starts a sign-in because the restored account is signed out.
    Q_EMIT window->header->account_requested();
    EXPECT_TRUE(account().busy());
    EXPECT_EQ(window->account_navigation_label->text(), "正在安全登录 Kovra 账号");
    run_calls();
    EXPECT_EQ(sign_in_prompts, 1);
    EXPECT_EQ(account().account().mode(), c.mode);
    EXPECT_EQ(window->account_navigation_label->text(), c.navigation);
    EXPECT_EQ(session->calls.back(), "login:user@example.com:pw");
    // Nothing is opened in the browser and no follow-up is pending, whether the login succeeded or
    // not.
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(prompts->warnings.empty());
    EXPECT_FALSE(account().busy());
    EXPECT_FALSE(account().follow_up_pending());
    EXPECT_TRUE(window->header->identity_frame->isEnabled());
  }
}

TEST_F(AccountFlowTest, SignOutSuspendsUnfinishedTasksFirst) {
  open_with_restores({ScriptedSession::give(snapshot())});
  DownloadTask running({.id = "running", .title = "r", .output_dir = folder.path()});
  running.status = TaskStatus::ACTIVE;
  DownloadTask done({.id = "done", .title = "d", .output_dir = folder.path()});
  done.status = TaskStatus::COMPLETED;
  engine->report(running);
  engine->report(done);

  // The answers are used in order. The first logout question is declined and changes nothing, and
  // the second is confirmed.
  prompts->answers = {false, true};
  Q_EMIT window->header->logout_requested();
  EXPECT_TRUE(engine->calls.empty());
  session->logouts.push_back(ScriptedSession::give(signed_out_snapshot()));
  Q_EMIT window->header->logout_requested();
  // Only the active task is suspended. The completed one is left as it is.
  EXPECT_EQ(engine->calls, (std::vector<std::string>{"suspend:running"}));
  EXPECT_EQ(notice(), "正在安全退出账号");
  run_calls();
  EXPECT_EQ(account().account().mode(), AccountMode::SIGNED_OUT);
}

TEST_F(AccountFlowTest, AnOperationBegunWhileTheQuestionIsOpenKeepsTheUserSignedIn) {
  open_with_restores({ScriptedSession::give(snapshot())});
  DownloadTask running({.id = "running", .title = "r", .output_dir = folder.path()});
  running.status = TaskStatus::ACTIVE;
  engine->report(running);
  prompts->answers = {true};
  session->restores.push_back(ScriptedSession::give(snapshot()));
  // A restore starts while the logout question is open. Even though the answer is yes, the logout
  // is then abandoned: no suspend, no logout call, and a warning notice instead.
  prompts->during_question = [this] { account().restore_account(); };
  Q_EMIT window->header->logout_requested();
  EXPECT_EQ(engine->calls, std::vector<std::string>{});
  EXPECT_EQ(std::count(session->calls.begin(), session->calls.end(), "logout"), 0);
  EXPECT_EQ(notice_role(), "warning");
  run_calls();
  EXPECT_EQ(account().account().mode(), AccountMode::SUBSCRIBER);
}

TEST_F(AccountFlowTest, QuotaReportsAfterSignOutAreIgnored) {
  open_with_restores({ScriptedSession::give(snapshot())});
  const QuotaSummary used_up = quota_summary(quota(QuotaScope::SUBSCRIBER_DAILY, 100, 0), 0);
  // The engine's daily quota report marks the account exhausted while it is signed in.
  Q_EMIT engine->quota_updated(used_up);
  EXPECT_EQ(account().account().mode(), AccountMode::EXHAUSTED);
  EXPECT_EQ(notice(), "今日 AI 分析额度已用完");

  session->logouts.push_back(ScriptedSession::give(signed_out_snapshot()));
  prompts->answers = {true};
  Q_EMIT window->header->logout_requested();
  run_calls();
  // The same report after sign-out leaves the account signed out and the notice ready.
  Q_EMIT engine->quota_updated(used_up);
  EXPECT_EQ(account().account().mode(), AccountMode::SIGNED_OUT);
  EXPECT_EQ(notice(), "就绪，等待添加素材");
}

TEST_F(AccountFlowTest, TheUserCentreOpensThroughAWebSession) {
  open_with_restores({ScriptedSession::give(snapshot())});
  Q_EMIT window->header->account_requested();
  EXPECT_EQ(window->account_navigation_label->text(), "正在同步 Kovra 网页登录状态");
  run_calls();
  // The user centre goes through a web session for its address before anything is opened.
  EXPECT_EQ(session->calls.back(), "web:https://www.kovra-cloud.cn/user/dashboard");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(window->account_navigation_label->text(), "已请求在默认浏览器打开 Kovra 网页，请查看浏览器窗口");

  // When the browser fails to start, a warning appears and the navigation ends.
  open_succeeds = false;
  Q_EMIT window->header->account_requested();
  run_calls();
  EXPECT_EQ(prompts->warnings.back().first, "浏览器启动失败");
  EXPECT_FALSE(account().navigation_active());
}

TEST_F(AccountFlowTest, ARejectedWebSessionSignsInOnceMore) {
  open_with_restores({ScriptedSession::give(snapshot())});
  // Two web-session rejections are queued. The first leads to one sign-in, and the second web call
  // after it is also rejected.
  session->web_sessions.push_back([]() -> std::string { throw ClientError(ErrorCode::AUTH_REQUIRED); });
  session->web_sessions.push_back([]() -> std::string { throw ClientError(ErrorCode::AUTH_REQUIRED); });
  session->logins.push_back(ScriptedSession::give(snapshot()));
  sign_ins = {Credentials{"user@example.com", "pw"}};
  Q_EMIT window->header->account_requested();
  run_calls();
  EXPECT_EQ(sign_in_prompts, 1);
  run_calls();
  EXPECT_EQ(std::count_if(session->calls.begin(), session->calls.end(),
                          [](const std::string& call) { return call.rfind("web:", 0) == 0; }),
            2);
  ASSERT_EQ(prompts->warnings.size(), 1u);
  EXPECT_EQ(prompts->warnings[0].second, "网页登录验证未通过，请稍后重新登录再试");
  // The second rejection shows one warning and does not prompt for sign-in again.
  EXPECT_EQ(sign_in_prompts, 1);
}

TEST_F(AccountFlowTest, LegalLinksOpenDirectlyExceptTheInvitePageWhenSignedIn) {
  open_with_restores({ScriptedSession::give(snapshot())});
  const auto& links = legal_links();
  QString invite;
  QString terms;
  // Picks the invite link and the first other link from the bar's list.
  for (const auto& link : links) {
    if (link.address.endsWith(QStringLiteral("/user/invite"))) {
      invite = link.address;
    } else if (terms.isEmpty()) {
      terms = link.address;
    }
  }
  Q_EMIT window->header->legal_link_bar->link_requested(terms);
  // A non-invite link opens directly, with no session call.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl(terms));
  Q_EMIT window->header->legal_link_bar->link_requested(invite);
  run_calls();
  // The invite page goes through a web session for the signed-in user.
  EXPECT_EQ(session->calls.back(), "web:" + invite.toStdString());
  // An address that is not in the list is refused and not opened.
  EXPECT_FALSE(account().open_legal_link(QStringLiteral("https://evil.example/")));
}

}  // namespace
}  // namespace kovra::testing
