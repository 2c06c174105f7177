// The purchase window's session inside the window: opening for the signed-in
// account, the one-time address as one account operation, retry, refresh on
// the user's close, and every way the program closes it without a refresh.
// The purchase window itself is a plain stand-in (the fixture's factory).

#include <QPushButton>
#include <algorithm>
#include <stdexcept>

#include "app/domain/error_policy.h"
#include "app/domain/json.h"
#include "app/ui/account/account_header.h"
#include "app/ui/purchase/purchase_session.h"
#include "tests/app/window_fixture.h"

namespace kovra::testing {
namespace {

using Calls = std::vector<std::string>;

// These links go into the snapshot; the one the session requests shows which page was opened.
constexpr const char* PURCHASE = "https://www.kovra-cloud.cn/user/subscription?plan=new";
constexpr const char* RENEW = "https://www.kovra-cloud.cn/user/subscription?plan=renew";
// What the scripted session hands out unless told otherwise.
const std::string ADDRESS = "https://www.kovra-cloud.cn/client-session?ticket=t";

// Both plan links are set; every other field keeps the SnapshotSpec defaults.
SnapshotSpec plan_spec() {
  SnapshotSpec spec;
  spec.purchase_link = PURCHASE;
  spec.renew_link = RENEW;
  return spec;
}

// The returned answer rethrows the same stored exception each time it runs, standing for a failed
// web-session call.
std::function<std::string()> session_failure(std::exception_ptr error) {
  return [error]() -> std::string { std::rethrow_exception(error); };
}

std::exception_ptr client_failure(ErrorCode code) { return std::make_exception_ptr(ClientError(code)); }

// The user text for a code, as the navigation line is expected to show it.
QString message_of(ErrorCode code) { return QString::fromStdString(user_message(code)); }

class PurchaseSessionTest : public WindowTest {
 protected:
  void open_as(const SnapshotSpec& spec = plan_spec()) { open_signed_in(snapshot(spec)); }

  // Back to a fresh window, for the next case of a table.
  void reopen_with(AccountSnapshot start) {
    // The window is closed before reset so its close path runs; then every record from the
    // previous case is cleared, so counts such as count("refresh") start from zero.
    if (window) window->close();
    window.reset();
    purchase_windows.clear();
    session->calls.clear();
    jobs.clear();
    sign_in_prompts = 0;
    open_signed_in(std::move(start));
  }
  void reopen_as(const SnapshotSpec& spec = plan_spec()) { reopen_with(snapshot(spec)); }

  // Opens the purchase window, or asks for a sign-in first when the account is signed out.
  void press() { window->header->subscription_button->click(); }
  // Presses the purchase button and lets the address come back.
  void open_purchase() {
    press();
    run_calls();
    ASSERT_EQ(purchase_windows.size(), 1u);
    ASSERT_EQ(shown().calls, (Calls{"loading", "load:" + ADDRESS}));
  }

  // Record of the newest purchase window; callers must make sure that one was built.
  FakeSubscriptionWindow::Record& shown() { return purchase_windows.back(); }
  // Whether the shown window has been deleted, once deferred deletions ran.
  bool shown_deleted() {
    // deleteLater takes effect only when DeferredDelete events are delivered, so sending them here
    // lets the record's pointer turn null without spinning the loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return shown().window.isNull();
  }
  PurchaseSession& purchase() { return window->purchase_session(); }
  QString nav() const { return window->account_navigation_label->text(); }
  QString nav_role() const { return window->account_navigation_label->property("role").toString(); }
  long count(const std::string& call) const { return std::count(session->calls.begin(), session->calls.end(), call); }
  // Keeps the "web:" entries, which are the requests for a one-time address; rfind at position 0
  // is a prefix test.
  std::vector<std::string> web_calls() const {
    std::vector<std::string> web;
    std::copy_if(session->calls.begin(), session->calls.end(), std::back_inserter(web),
                 [](const std::string& call) { return call.rfind("web:", 0) == 0; });
    return web;
  }
  // Runs only the oldest queued worker-pool call and what it posts.
  void run_next_call() {
    // Settles first so that pending posts have queued their jobs, then runs only the front job and
    // leaves later ones queued, so a test can look at the state between two worker calls.
    settle();
    ASSERT_FALSE(jobs.empty());
    auto job = std::move(jobs.front());
    jobs.pop_front();
    job();
    settle();
  }
};

TEST_F(PurchaseSessionTest, OpensOnThePageOfTheAccountsModeUnderTheHeadersTitle) {
  struct Case {
    const char* name;
    EntitlementMode entitlement;
    std::int64_t remaining;
    std::int64_t permanent;
    AccountMode mode;
    const char* target;
    QString title;
  };
  // The title follows the entitlement and the target follows the account mode: only a FREE mode
  // gets the purchase link. An exhausted free account is therefore sent to the renew page yet
  // keeps the purchase title.
  const Case cases[] = {
      {"subscriber", EntitlementMode::SUBSCRIBER, 80, 0, AccountMode::SUBSCRIBER, RENEW, QStringLiteral("续费订阅")},
      {"subscriber out of today's quota", EntitlementMode::SUBSCRIBER, 0, 0, AccountMode::EXHAUSTED, RENEW,
       QStringLiteral("续费订阅")},
      {"free with quota", EntitlementMode::FREE, 0, 5, AccountMode::FREE, PURCHASE, QStringLiteral("购买订阅")},
      {"free without quota", EntitlementMode::FREE, 0, 0, AccountMode::EXHAUSTED, RENEW, QStringLiteral("购买订阅")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotSpec spec = plan_spec();
    spec.mode = c.entitlement;
    spec.active = c.entitlement == EntitlementMode::SUBSCRIBER;
    spec.remaining = c.remaining;
    spec.permanent_remaining = c.permanent;
    reopen_as(spec);
    ASSERT_EQ(account().account().mode(), c.mode);
    EXPECT_TRUE(purchase_windows.empty());  // nothing is built before the first press

    // Before the worker runs, the window is already shown modal over the main window in its
    // loading state, and the button is disabled so a second press cannot start another session
    // call.
    press();
    ASSERT_EQ(purchase_windows.size(), 1u);
    EXPECT_EQ(shown().title, c.title);
    EXPECT_TRUE(shown().window->isVisible());
    EXPECT_EQ(shown().window->windowModality(), Qt::WindowModal);
    EXPECT_EQ(shown().window->parentWidget(), window.get());
    EXPECT_EQ(shown().calls, Calls{"loading"});
    EXPECT_EQ(nav(), "正在连接软件内购买与续费页面");
    EXPECT_FALSE(window->header->subscription_button->isEnabled());

    // The queued session call hands back the address, and the window loads it; exactly one request
    // was made, for the mode's target.
    run_calls();
    EXPECT_EQ(web_calls(), Calls{std::string("web:") + c.target});
    EXPECT_EQ(shown().calls, (Calls{"loading", "load:" + ADDRESS}));
    EXPECT_EQ(nav(), "已在软件内打开购买与续费窗口");
    EXPECT_EQ(nav_role(), "muted");
    EXPECT_EQ(notice(), nav());
    EXPECT_TRUE(window->header->subscription_button->isEnabled());
    EXPECT_FALSE(account().navigation_active());
  }
}

TEST_F(PurchaseSessionTest, ASignedOutUserSignsInFirst) {
  struct Case {
    const char* name;
    std::optional<Credentials> credentials;
    ScriptedSession::Answer login;
    bool opens;
  };
  // Only a completed sign-in builds a window. A cancelled prompt (no credentials) or a refused
  // login requests no address, and the snapshot given at sign-in yields the renew title and
  // target.
  const Case cases[] = {
      {"signed in", Credentials{"user@example.com", "secret"}, ScriptedSession::give(snapshot(plan_spec())), true},
      {"cancelled", std::nullopt, nullptr, false},
      {"refused", Credentials{"user@example.com", "wrong"}, ScriptedSession::fail(ErrorCode::INVALID_CREDENTIALS),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reopen_with(signed_out_snapshot());
    sign_ins = {c.credentials};
    // The cancelled case queues no login answer because it never reaches the session.
    if (c.login) session->logins.push_back(c.login);
    press();
    EXPECT_EQ(sign_in_prompts, 1);
    run_calls();
    if (!c.opens) {
      EXPECT_TRUE(purchase_windows.empty());
      EXPECT_TRUE(web_calls().empty());
      continue;
    }
    // The title is the header's text after the sign-in.
    ASSERT_EQ(purchase_windows.size(), 1u);
    EXPECT_EQ(shown().title, QStringLiteral("续费订阅"));
    EXPECT_EQ(web_calls(), Calls{std::string("web:") + RENEW});
    EXPECT_EQ(shown().calls, (Calls{"loading", "load:" + ADDRESS}));
  }
}

TEST_F(PurchaseSessionTest, PressingAgainRaisesTheOpenWindowWithoutANewAddress) {
  open_as();
  open_purchase();
  // Hidden but not closed, the window is shown again by the press, with no second address request
  // and no new load.
  shown().window->hide();
  press();
  run_calls();
  EXPECT_EQ(purchase_windows.size(), 1u);
  EXPECT_TRUE(shown().window->isVisible());
  EXPECT_EQ(web_calls().size(), 1u);
  EXPECT_EQ(shown().calls.size(), 2u);
}

TEST_F(PurchaseSessionTest, SessionFailuresAreShownInTheWindowWhichRetriesTheSameTarget) {
  // A server policy attached to ANALYSIS_BUSY; for it the window and the navigation line are
  // expected to show that code's user message.
  const ErrorPolicy policy = parse_error_policy(Json{{"version", 1},
                                                     {"category", "capacity"},
                                                     {"reason", "CAPACITY_BUSY"},
                                                     {"diagnostic_id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                                                     {"action", "wait"},
                                                     {"retry_after_seconds", 30},
                                                     {"max_attempts", 2},
                                                     {"message", "服务器自己的说明"}},
                                                ErrorCode::ANALYSIS_BUSY, "0f8fad5b-d9cb-469f-a165-70867728950e");
  struct Case {
    const char* name;
    std::exception_ptr failure;  // of the session call, else the address comes
    bool accepts = true;
    bool throws = false;
    QString shown;
  };
  // A null failure means the session call succeeds and the window itself fails: a refused address
  // or a load that raises both give the generic text. A network error has its own text, and an
  // internal error and a non-client exception share another.
  const Case cases[] = {
      {"address refused", nullptr, false, false, QStringLiteral("购买页面连接失败，请在窗口内重试")},
      {"loading raises", nullptr, true, true, QStringLiteral("购买页面连接失败，请在窗口内重试")},
      {"network", client_failure(ErrorCode::NETWORK_UNSTABLE), true, false,
       QStringLiteral("购买页面连接失败，请检查网络后在窗口内重试")},
      {"internal", client_failure(ErrorCode::INTERNAL_ERROR), true, false,
       QStringLiteral("购买页面暂时无法连接，请在窗口内重试")},
      {"not a client error", std::make_exception_ptr(std::runtime_error("boom")), true, false,
       QStringLiteral("购买页面暂时无法连接，请在窗口内重试")},
      {"server policy", std::make_exception_ptr(ClientError(ErrorCode::ANALYSIS_BUSY, {.policy = policy})), true,
       false, message_of(ErrorCode::ANALYSIS_BUSY)},
  };
  SnapshotSpec spec = plan_spec();
  spec.mode = EntitlementMode::FREE;
  spec.active = false;
  spec.permanent_remaining = 5;
  open_as(spec);
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.failure) session->web_sessions.push_back(session_failure(c.failure));
    // Only the first case presses; each later one retries through the window's own signal, so all
    // cases run against one window.
    if (first) {
      press();
      first = false;
    } else {
      shown().accepts = c.accepts;
      shown().throws = c.throws;
      Q_EMIT shown().window->retry_requested();
    }
    // The address reaches the window only in run_calls, so setting these after the press still
    // governs the first case's load.
    shown().accepts = c.accepts;
    shown().throws = c.throws;
    run_calls();
    ASSERT_EQ(purchase_windows.size(), 1u);
    ASSERT_TRUE(purchase().is_open());
    EXPECT_EQ(shown().calls.back(), "error:" + c.shown.toStdString());
    EXPECT_EQ(nav(), c.shown);
    EXPECT_EQ(nav_role(), "error");
    // No failure of the session call changes the account mode.
    EXPECT_EQ(account().account().mode(), AccountMode::FREE);
  }
  // Every attempt asked for the same page, each time from the loading state.
  EXPECT_EQ(web_calls(), Calls(std::size(cases), std::string("web:") + PURCHASE));
  EXPECT_EQ(std::count(shown().calls.begin(), shown().calls.end(), "loading"), std::ssize(cases));
  shown().accepts = true;
  shown().throws = false;
  // With the window accepting again, one more retry loads the address and clears the error line.
  Q_EMIT shown().window->retry_requested();
  run_calls();
  EXPECT_EQ(shown().calls.back(), "load:" + ADDRESS);
  EXPECT_EQ(nav(), "已在软件内打开购买与续费窗口");
}

TEST_F(PurchaseSessionTest, AnEndedSessionClosesTheWindowWithoutARefresh) {
  const std::pair<ErrorCode, AccountMode> cases[] = {{ErrorCode::AUTH_REQUIRED, AccountMode::SIGNED_OUT},
                                                     {ErrorCode::ACCOUNT_DISABLED, AccountMode::ACCOUNT_DISABLED}};
  // A session that has ended deletes the window, which is told nothing before its dispose. No
  // refresh follows, and the account moves to the mode that the code implies.
  for (const auto& [code, mode] : cases) {
    SCOPED_TRACE(to_text(code));
    reopen_as();
    session->web_sessions.push_back(session_failure(client_failure(code)));
    press();
    run_calls();
    EXPECT_TRUE(shown_deleted());
    EXPECT_EQ(shown().calls, (Calls{"loading", "dispose"}));  // the window itself was told nothing
    EXPECT_FALSE(purchase().is_open());
    EXPECT_EQ(count("refresh"), 0);
    EXPECT_EQ(account().account().mode(), mode);
    EXPECT_EQ(nav(), message_of(code));
    EXPECT_EQ(nav_role(), "error");
  }
}

TEST_F(PurchaseSessionTest, ClosingTheWindowAsksTheServerForTheEntitlement) {
  SnapshotSpec refreshed = plan_spec();
  // A changed remaining count, so that a refresh which took effect can be told apart.
  refreshed.remaining = 95;
  struct Case {
    const char* name;
    ScriptedSession::Answer answer;
    QString line;
    QString role;
    AccountMode mode;
  };
  const Case cases[] = {
      {"refreshed", ScriptedSession::give(snapshot(refreshed)), QStringLiteral("权益已从服务器刷新"),
       QStringLiteral("muted"), AccountMode::SUBSCRIBER},
      {"network", ScriptedSession::fail(ErrorCode::NETWORK_UNSTABLE),
       QStringLiteral("权益同步暂未完成，请稍后点击刷新权益"), QStringLiteral("error"), AccountMode::SUBSCRIBER},
      {"signed out meanwhile", ScriptedSession::fail(ErrorCode::AUTH_REQUIRED), message_of(ErrorCode::AUTH_REQUIRED),
       QStringLiteral("error"), AccountMode::SIGNED_OUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reopen_as();
    open_purchase();
    session->refreshes.push_back(c.answer);
    // The user's close disposes of the window at once and queues the refresh, keeping the button
    // disabled until it ends.
    shown().window->reject();  // the close button, Escape or the title bar
    EXPECT_EQ(shown().calls.back(), "dispose");
    EXPECT_FALSE(purchase().is_open());
    EXPECT_EQ(nav(), "正在向服务器刷新购买与续费权益");
    EXPECT_FALSE(window->header->subscription_button->isEnabled());
    run_calls();
    EXPECT_TRUE(shown_deleted());
    EXPECT_EQ(count("refresh"), 1);
    EXPECT_EQ(nav(), c.line);
    EXPECT_EQ(nav_role(), c.role);
    EXPECT_EQ(account().account().mode(), c.mode);
  }
}

// A refresh asked for from inside the window leaves it open and untold; it still has only its two
// calls.
TEST_F(PurchaseSessionTest, TheRefreshButtonRefreshesWithoutTellingTheWindow) {
  open_as();
  open_purchase();
  session->refreshes.push_back(ScriptedSession::give(snapshot(plan_spec())));
  Q_EMIT shown().window->refresh_requested();
  EXPECT_EQ(nav(), "正在向服务器刷新购买与续费权益");
  run_calls();
  EXPECT_EQ(count("refresh"), 1);
  EXPECT_TRUE(purchase().is_open());
  EXPECT_EQ(shown().calls.size(), 2u);
  EXPECT_EQ(nav(), "权益已从服务器刷新");
}

TEST_F(PurchaseSessionTest, WhileAnotherOperationRunsRetryIsIgnoredAndRefreshWaits) {
  open_as();
  session->web_sessions.push_back(session_failure(client_failure(ErrorCode::NETWORK_UNSTABLE)));
  session->refreshes.push_back(ScriptedSession::give(snapshot(plan_spec())));
  press();
  ASSERT_EQ(jobs.size(), 1u);  // the session call runs
  // While the session call runs, a refresh is only marked due and a retry is ignored.
  Q_EMIT shown().window->refresh_requested();
  EXPECT_TRUE(account().subscription_refresh_due());
  Q_EMIT shown().window->retry_requested();
  EXPECT_EQ(shown().calls, Calls{"loading"});

  // The session call ends; the refresh starts right after it.
  run_next_call();
  const std::string error = "error:购买页面连接失败，请检查网络后在窗口内重试";
  EXPECT_EQ(shown().calls.back(), error);
  EXPECT_FALSE(account().subscription_refresh_due());
  EXPECT_EQ(nav(), "正在向服务器刷新购买与续费权益");
  EXPECT_EQ(web_calls(), Calls{std::string("web:") + RENEW});
  ASSERT_EQ(jobs.size(), 1u);

  // A retry during the refresh leaves the error in the window.
  Q_EMIT shown().window->retry_requested();
  EXPECT_EQ(shown().calls.back(), error);
  run_calls();
  EXPECT_EQ(count("refresh"), 1);
  EXPECT_EQ(web_calls().size(), 1u);
  Q_EMIT shown().window->retry_requested();
  run_calls();
  EXPECT_EQ(web_calls().size(), 2u);
  EXPECT_EQ(shown().calls.back(), "load:" + ADDRESS);
}

TEST_F(PurchaseSessionTest, AnAnswerAfterTheUserClosedIsDroppedAndTheRefreshFollowsIt) {
  // Closing before the session call ends marks a refresh due but does not start it. The call's
  // late answer, whether an address or an error, is dropped, and the refresh then runs.
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed call" : "address");
    reopen_as();
    if (fails) session->web_sessions.push_back(session_failure(client_failure(ErrorCode::NETWORK_UNSTABLE)));
    session->refreshes.push_back(ScriptedSession::give(snapshot(plan_spec())));
    press();
    shown().window->reject();
    EXPECT_TRUE(account().subscription_refresh_due());
    EXPECT_EQ(count("refresh"), 0);
    run_next_call();
    EXPECT_EQ(shown().calls, (Calls{"loading", "dispose"}));
    EXPECT_EQ(nav(), "正在向服务器刷新购买与续费权益");
    run_calls();
    EXPECT_EQ(count("refresh"), 1);
    EXPECT_EQ(nav(), "权益已从服务器刷新");
  }
}

TEST_F(PurchaseSessionTest, TheProgramClosesTheWindowWithoutARefresh) {
  SnapshotSpec other = plan_spec();
  other.email = "other@example.com";
  other.subject = "subject-2";
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  // Each way the program itself closes the window must dispose of it exactly once, leave no
  // refresh due and let no refresh reach the session.
  const Case cases[] = {
      {"sign-out",
       [this] {
         prompts->answers = {true};
         window->header->logout_button->click();
       }},
      {"another identity",
       [&] {
         session->restores.push_back(ScriptedSession::give(snapshot(other)));
         Q_EMIT engine->session_invalidated();
       }},
      {"invalid session",
       [this] {
         session->restores.push_back(ScriptedSession::fail(ErrorCode::AUTH_REQUIRED));
         Q_EMIT engine->session_invalidated();
       }},
      {"application close",
       [this] {
         // A refresh runs and a second one is due: the close drops it.
         Q_EMIT shown().window->refresh_requested();
         // The first request started a refresh, so this second one is only marked due; the close
         // drops both.
         Q_EMIT shown().window->refresh_requested();
         ASSERT_TRUE(account().subscription_refresh_due());
         EXPECT_TRUE(window->close());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reopen_as();
    open_purchase();
    c.act();
    run_calls();
    EXPECT_TRUE(shown_deleted());
    EXPECT_EQ(std::count(shown().calls.begin(), shown().calls.end(), "dispose"), 1);
    EXPECT_FALSE(purchase().is_open());
    EXPECT_FALSE(account().subscription_refresh_due());
    EXPECT_EQ(count("refresh"), 0);
  }
}

TEST_F(PurchaseSessionTest, AWindowThatCannotBeBuiltLeavesNoneAndTheNextPressTriesAgain) {
  open_as();
  // When the window factory fails, no session is opened, the account stays idle and no job is
  // queued. Clearing the flag lets the next press build the window normally.
  purchase_window_fails = true;
  press();
  EXPECT_EQ(nav(), "无法启动软件内购买窗口，请检查运行环境后重试");
  EXPECT_EQ(nav_role(), "error");
  EXPECT_FALSE(purchase().is_open());
  EXPECT_FALSE(account().busy());
  EXPECT_TRUE(jobs.empty());

  purchase_window_fails = false;
  press();
  run_calls();
  ASSERT_EQ(purchase_windows.size(), 1u);
  EXPECT_EQ(shown().calls, (Calls{"loading", "load:" + ADDRESS}));
}

}  // namespace
}  // namespace kovra::testing
