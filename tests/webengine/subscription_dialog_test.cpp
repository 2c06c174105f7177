// The purchase window in a real browser under Xvfb, against the stand-in
// service over TLS (see tests/support/webengine_environment.h): the account
// session makes the client-session address, the window opens the plan page
// with it, walks the purchase to the payment result, and refuses what a
// purchase does not need. One process, one browser, few and strong tests.

#include "app/ui/purchase/subscription_dialog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <algorithm>
#include <functional>
#include <memory>

#include "app/services/account/session_service.h"
#include "app/services/account/web_session_link.h"
#include "app/services/purchase/purchase_navigation.h"
#include "app/services/purchase/purchase_window_rules.h"
#include "app/ui/common/plain_text.h"
#include "app/ui/purchase/purchase_page.h"
#include "app/ui/purchase/purchase_requests.h"
#include "devsupport/standin/standin_purchase_pages.h"
#include "tests/support/webengine_environment.h"
#include "tests/webengine/standin_session.h"

namespace kovra {
namespace {

using testing::WebEngineEnvironment;

// How long a wait for what must happen lasts before it fails.
constexpr int PAGE_TIMEOUT_MS = 60000;
const QString OPENING = QStringLiteral("正在打开购买页面，请稍候…");
const QString PAGE_LOADING = QStringLiteral("正在加载页面…");
const QString PAGE_SHOWN = QStringLiteral("支付完成后请刷新权益，以服务器返回的结果为准。");
const QString SESSION_EXPIRED = qt_text(purchase::SESSION_EXPIRED);
const QString LOAD_ERROR = qt_text(purchase::LOAD_ERROR);
const QString BLOCKED = qt_text(purchase::BLOCKED);

bool wait_until(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, PAGE_TIMEOUT_MS); }

// The ends (stopped, failed or finished) of the page's loads, by address:
// what a check that nothing more happens after a load waits for.
class LoadEnds {
 public:
  explicit LoadEnds(QWebEnginePage* page) {
    connection_ = QObject::connect(page, &QWebEnginePage::loadingChanged, [this](const QWebEngineLoadingInfo& info) {
      if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus) ended_.push_back(info.url());
    });
  }
  ~LoadEnds() { QObject::disconnect(connection_); }
  LoadEnds(const LoadEnds&) = delete;
  LoadEnds& operator=(const LoadEnds&) = delete;

  bool ended(const std::function<bool(const QUrl&)>& which) const {
    return std::any_of(ended_.begin(), ended_.end(), which);
  }
  bool any() const { return !ended_.empty(); }

 private:
  QMetaObject::Connection connection_;
  std::vector<QUrl> ended_;
};

QVariant run_script(QWebEnginePage* page, const QString& script) {
  QVariant result;
  bool done = false;
  page->runJavaScript(script, [&](const QVariant& value) {
    result = value;
    done = true;
  });
  EXPECT_TRUE(wait_until([&] { return done; })) << "no value came back from " << script.toStdString();
  return result;
}

std::string page_url(const SubscriptionDialog& dialog) {
  return dialog.web_page()->url().toEncoded(QUrl::FullyEncoded).toStdString();
}

// Runs `action` and waits until the page has finished loading a new page
// whose address satisfies `wanted` and the window shows it.
::testing::AssertionResult shows_page_after(SubscriptionDialog& dialog, const std::function<void()>& action,
                                            const std::function<bool(const std::string&)>& wanted) {
  QSignalSpy loads(dialog.web_page(), &QWebEnginePage::loadFinished);
  action();
  const bool shown = wait_until([&] {
    const bool loaded =
        std::any_of(loads.begin(), loads.end(), [](const QList<QVariant>& load) { return load.value(0).toBool(); });
    return loaded && wanted(page_url(dialog)) && dialog.hint()->text() == PAGE_SHOWN;
  });
  if (shown) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "at " << page_url(dialog) << " showing "
                                       << dialog.hint()->text().toStdString();
}

std::function<bool(const std::string&)> is(const std::string& address) {
  return [address](const std::string& url) { return url == address; };
}

std::function<bool(const std::string&)> contains(const std::string& part) {
  return [part](const std::string& url) { return url.find(part) != std::string::npos; };
}

// A client-session address with a ticket of our own making (the stand-in
// keeps no record of tickets, so any well-formed one opens the pages).
QString local_session_address(const std::string& ticket) {
  return qt_text(client_session_url(purchase::WEB_HOST, purchase::SUBSCRIPTION_URL, WebSessionTicket(ticket)));
}

class SubscriptionDialogTest : public ::testing::Test {
 public:
  // The demo account signed in over the real API client, as the window's
  // owner holds it.
  static void SetUpTestSuite() {
    session_ = testing::standin_session();
    const AccountSnapshot account = session_->login(testing::DEMO_EMAIL, testing::DEMO_PASSWORD);
    purchase_link_ = account.links().purchase();
    renew_link_ = account.links().renew();
  }
  static void TearDownTestSuite() { session_.reset(); }

 protected:
  static std::string purchase_link() { return purchase_link_; }
  static std::string renew_link() { return renew_link_; }
  static QString new_session_address() { return qt_text(session_->create_web_session_url(purchase_link_)); }

  // Loads a fresh session address into `dialog` and waits for the plan page.
  static void open_plan_page(SubscriptionDialog& dialog) {
    ASSERT_TRUE(shows_page_after(
        dialog, [&] { ASSERT_TRUE(dialog.load_session_url(new_session_address())); }, is(purchase::SUBSCRIPTION_URL)));
  }

 private:
  static inline std::shared_ptr<SessionService> session_;
  static inline std::string purchase_link_;
  static inline std::string renew_link_;
};

TEST_F(SubscriptionDialogTest, StatesOfTheWindowBeforeAndBetweenSessionAttempts) {
  SubscriptionDialog dialog;
  QSignalSpy retries(&dialog, &SubscriptionDialog::retry_requested);
  QSignalSpy refreshes(&dialog, &SubscriptionDialog::refresh_requested);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("购买 / 续费"));
  EXPECT_EQ(dialog.minimumSize(), QSize(720, 520));
  EXPECT_EQ(dialog.hint()->textFormat(), Qt::PlainText);
  EXPECT_EQ(dialog.hint()->text(), OPENING);
  EXPECT_TRUE(dialog.view()->isHidden());
  EXPECT_FALSE(dialog.retry_button()->isEnabled());
  EXPECT_FALSE(dialog.return_button()->isEnabled());
  EXPECT_TRUE(dialog.refresh_button()->isEnabled());
  EXPECT_TRUE(dialog.close_button()->isEnabled());
  EXPECT_TRUE(dialog.profile()->isOffTheRecord());
  EXPECT_EQ(dialog.profile()->httpAcceptLanguage(), QStringLiteral("zh-CN,zh;q=0.9"));
  dialog.refresh_button()->click();
  EXPECT_EQ(refreshes.count(), 1);

  // Not a client-session address of the plan page: refused, nothing loads.
  EXPECT_FALSE(dialog.load_session_url(qt_text(purchase::SUBSCRIPTION_URL)));
  EXPECT_EQ(dialog.hint()->text(), SESSION_EXPIRED);
  EXPECT_TRUE(dialog.retry_button()->isEnabled());
  EXPECT_FALSE(dialog.return_button()->isEnabled());
  dialog.retry_button()->click();
  EXPECT_EQ(retries.count(), 1);

  // The first attempt: "返回套餐" stays off until a page shows or an error.
  const QString first = local_session_address("wt_states_ticket_0001");
  dialog.set_loading();
  ASSERT_TRUE(dialog.load_session_url(first));
  EXPECT_EQ(dialog.hint()->text(), OPENING);
  EXPECT_FALSE(dialog.return_button()->isEnabled());
  EXPECT_FALSE(dialog.retry_button()->isEnabled());
  EXPECT_EQ(dialog.web_page()->bridge_permission(), sha256_hex("wt_states_ticket_0001"));
  EXPECT_TRUE(dialog.load_timer()->isActive());
  EXPECT_EQ(dialog.load_timer()->interval(), SubscriptionDialog::LOAD_TIMEOUT_MS);

  // A started load restarts the 45 seconds; when they run out, the load
  // error shows. The load is stopped as it starts, so it never finishes.
  QString hint_at_start;
  QUrl stopped;
  QObject::connect(dialog.web_page(), &QWebEnginePage::loadingChanged, &dialog, [&](const QWebEngineLoadingInfo& info) {
    if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus || !hint_at_start.isEmpty()) return;
    hint_at_start = dialog.hint()->text();
    stopped = info.url();
    dialog.view()->stop();
  });
  LoadEnds ends(dialog.web_page());
  ASSERT_TRUE(wait_until([&] { return !hint_at_start.isEmpty(); })) << "no load started";
  EXPECT_EQ(hint_at_start, PAGE_LOADING);
  // The stopped load's end has come, and the window took it as no end.
  ASSERT_TRUE(wait_until([&] { return ends.ended([&](const QUrl& url) { return url == stopped; }); }))
      << "the stopped load never ended";
  ASSERT_TRUE(dialog.load_timer()->isActive());
  EXPECT_EQ(dialog.load_timer()->interval(), SubscriptionDialog::LOAD_TIMEOUT_MS);
  dialog.load_timer()->start(1);
  ASSERT_TRUE(wait_until([&] { return dialog.hint()->text() == LOAD_ERROR; })) << "the load error never showed";
  EXPECT_TRUE(dialog.view()->isHidden());
  EXPECT_FALSE(dialog.web_page()->bridge_permission());
  EXPECT_TRUE(dialog.return_button()->isEnabled());

  // The same ticket again, also encoded otherwise: refused.
  EXPECT_FALSE(dialog.load_session_url(first));
  EXPECT_EQ(dialog.hint()->text(), SESSION_EXPIRED);
  QString reencoded = first;
  reencoded.replace(QStringLiteral("client_ticket=w"), QStringLiteral("client_ticket=%77"));
  EXPECT_FALSE(dialog.load_session_url(reencoded));

  // A second attempt has "返回套餐" from the start.
  dialog.set_loading();
  EXPECT_TRUE(dialog.return_button()->isEnabled());
  EXPECT_FALSE(dialog.retry_button()->isEnabled());

  // Caller messages: shown when harmless, else the load error.
  dialog.set_error(QString(300, QChar(u'错')));
  EXPECT_EQ(dialog.hint()->text(), QString(300, QChar(u'错')));
  dialog.set_error(QStringLiteral("打开 https://evil.test 失败"));
  EXPECT_EQ(dialog.hint()->text(), LOAD_ERROR);
  dialog.set_error(QStringLiteral("购买页面连接失败，请在窗口内重试"));
  EXPECT_EQ(dialog.hint()->text(), QStringLiteral("购买页面连接失败，请在窗口内重试"));
  // The end of the render process, whatever its status.
  Q_EMIT dialog.web_page()->renderProcessTerminated(QWebEnginePage::NormalTerminationStatus, 0);
  EXPECT_EQ(dialog.hint()->text(), LOAD_ERROR);
}

TEST_F(SubscriptionDialogTest, BuysThroughTheServicePagesAndThePaymentProvider) {
  SubscriptionDialog dialog;
  QSignalSpy finished(&dialog, &QDialog::finished);
  QSignalSpy refreshes(&dialog, &SubscriptionDialog::refresh_requested);
  dialog.show();
  // The account's purchase and renew links are the exact plan page.
  EXPECT_EQ(purchase_link(), purchase::SUBSCRIPTION_URL);
  EXPECT_EQ(renew_link(), purchase::SUBSCRIPTION_URL);
  open_plan_page(dialog);
  EXPECT_FALSE(dialog.view()->isHidden());
  EXPECT_TRUE(dialog.return_button()->isEnabled());
  EXPECT_TRUE(dialog.retry_button()->isEnabled());
  EXPECT_FALSE(dialog.load_timer()->isActive());
  EXPECT_FALSE(dialog.web_page()->bridge_permission());

  const auto click = [&](const char* id) {
    return [&dialog, id] {
      run_script(dialog.web_page(), QStringLiteral("document.getElementById('%1').click()").arg(QLatin1String(id)));
    };
  };
  ASSERT_TRUE(shows_page_after(dialog, click("plan-month"), contains("/checkout?plan=rudadazivuzireduv_month")));
  EXPECT_FALSE(dialog.requests()->payment_started());

  // The checkout posts to the gateway with the page-pay method: the payment
  // starts, and the gateway sends the browser on to the cashier.
  const std::string cashier = "https://" + std::string(purchase::CASHIER_HOSTS[0]) + "/standin/cashier?";
  ASSERT_TRUE(shows_page_after(dialog, click("pay-button"), contains(cashier)));
  EXPECT_TRUE(dialog.requests()->payment_started());

  ASSERT_TRUE(shows_page_after(dialog, click("confirm-pay"), contains("/payment/success?out_trade_no=")));
  dialog.refresh_button()->click();
  EXPECT_EQ(refreshes.count(), 1);

  // "返回套餐" leads back to the plans.
  ASSERT_TRUE(shows_page_after(
      dialog, [&] { dialog.return_button()->click(); }, is(purchase::SUBSCRIPTION_URL)));

  // An allowed host whose certificate does not hold: refused, never
  // accepted, and the failed load's end changes nothing.
  const QString wrong_certificate = qt_text(purchase::CASHIER_HOSTS[1]);
  LoadEnds cashier_ends(dialog.web_page());
  run_script(dialog.web_page(), QStringLiteral("location.href = 'https://%1/pay'").arg(wrong_certificate));
  ASSERT_TRUE(wait_until([&] { return dialog.hint()->text() == BLOCKED; }))
      << "the certificate was never refused; showing " << dialog.hint()->text().toStdString();
  ASSERT_TRUE(wait_until([&] {
    return cashier_ends.ended([&](const QUrl& url) { return url.host() == wrong_certificate; });
  })) << "the refused load never ended";
  EXPECT_EQ(dialog.hint()->text(), BLOCKED);
  EXPECT_FALSE(dialog.load_timer()->isActive());
  EXPECT_TRUE(dialog.view()->isHidden());

  // Closing after the payment: the window disposes of itself and tells its
  // owner, which refreshes the account.
  dialog.close_button()->click();
  EXPECT_EQ(finished.count(), 1);
  EXPECT_TRUE(dialog.is_disposed());
}

TEST_F(SubscriptionDialogTest, RefusesWhatAPurchaseDoesNotNeed) {
  SubscriptionDialog dialog;
  QSignalSpy retries(&dialog, &SubscriptionDialog::retry_requested);
  dialog.show();
  open_plan_page(dialog);
  QWebEnginePage* page = dialog.web_page();

  // Script dialogs answer as cancelled and show nothing.
  EXPECT_EQ(run_script(page, QStringLiteral("alert('x'); [confirm('y'), prompt('z', 'default')]")),
            QVariant(QVariantList{false, QVariant()}));

  // A password question is declined once: nothing is sent, nobody asked.
  const auto protected_requests = [] {
    const auto exchanges = WebEngineEnvironment::get().standin().exchanges();
    return std::count_if(exchanges.begin(), exchanges.end(), [](const devsupport::standin::ExchangeRecord& record) {
      return record.path == devsupport::standin::PROTECTED_PATH;
    });
  };
  const auto requests_before = protected_requests();
  run_script(page, QStringLiteral("fetch('%1').then(r => window.auth = r.status, () => window.auth = 'failed')")
                       .arg(qt_text(devsupport::standin::PROTECTED_PATH)));
  ASSERT_TRUE(wait_until([&] { return run_script(page, QStringLiteral("window.auth")).isValid(); }))
      << "the protected request never came back";
  EXPECT_EQ(run_script(page, QStringLiteral("window.auth")).toInt(), 401);
  EXPECT_EQ(protected_requests() - requests_before, 1);

  // Site permissions are denied without a question.
  run_script(page, QStringLiteral("Notification.requestPermission().then(p => window.notice = p);"
                                  "navigator.geolocation.getCurrentPosition(() => window.place = 'granted',"
                                  " e => window.place = 'refused ' + e.code);"));
  ASSERT_TRUE(wait_until([&] {
    return run_script(page, QStringLiteral("[window.notice, window.place].join('|')")).toString() ==
           QStringLiteral("denied|refused 1");
  })) << "the permission requests were never answered";

  // A download is cancelled, and nothing else happens.
  QList<QPointer<QWebEngineDownloadRequest>> downloads;
  QObject::connect(dialog.profile(), &QWebEngineProfile::downloadRequested, &dialog,
                   [&](QWebEngineDownloadRequest* download) { downloads.append(download); });
  run_script(page, QStringLiteral("const a = document.createElement('a'); a.href = '/payment/receipt?out_trade_no=T1';"
                                  "a.download = 'receipt.txt'; document.body.appendChild(a); a.click();"));
  ASSERT_TRUE(wait_until([&] { return !downloads.isEmpty(); })) << "the download was never asked for";
  ASSERT_TRUE(downloads.first());
  EXPECT_EQ(downloads.first()->state(), QWebEngineDownloadRequest::DownloadCancelled);
  EXPECT_TRUE(QDir(dialog.profile()->downloadPath()).entryList(QDir::Files).isEmpty());

  // A file chooser opened by a real click gets no files and no dialog.
  run_script(page, QStringLiteral("const f = document.createElement('input'); f.type = 'file';"
                                  "f.style = 'position:fixed;left:0;top:0;width:100%;height:100%;opacity:0.01';"
                                  "f.onclick = () => window.chooser = navigator.userActivation.isActive;"
                                  "f.onchange = () => window.chosen = f.files.length;"
                                  "document.body.appendChild(f);"));
  bool file_dialog_seen = false;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, &dialog, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* files = qobject_cast<QFileDialog*>(widget); files && files->isVisible()) {
        file_dialog_seen = true;
        files->reject();
      }
    }
  });
  watcher.start(20);
  // The page answers the chooser at once, on this thread: once it has, a
  // dialog would already have been shown (the engine's own answer shows one
  // before it returns).
  QSignalSpy file_choices(dialog.web_page(), &SubscriptionPage::file_choice_refused);
  QWidget* surface = dialog.view()->focusProxy() ? dialog.view()->focusProxy() : dialog.view();
  QTest::mouseClick(surface, Qt::LeftButton, {}, surface->rect().center());
  ASSERT_TRUE(wait_until([&] { return run_script(page, QStringLiteral("window.chooser")).toBool(); }))
      << "the click never reached the file input";
  ASSERT_TRUE(wait_until([&] { return !file_choices.isEmpty(); })) << "the page never answered the file chooser";
  EXPECT_FALSE(file_dialog_seen);
  EXPECT_TRUE(run_script(page, QStringLiteral("window.chosen === undefined")).toBool());
  watcher.stop();

  // A pop-up for an allowed page opens in the window's own page; a frame
  // from elsewhere is dropped without a word.
  ASSERT_TRUE(shows_page_after(
      dialog, [&] { run_script(page, QStringLiteral("setTimeout(() => window.open('/terms'), 0)")); },
      is("https://" + std::string(purchase::WEB_HOST) + "/terms")));
  QSignalSpy quiet_refusals(dialog.web_page(), &SubscriptionPage::navigation_refused);
  run_script(page, QStringLiteral("const frame = document.createElement('iframe');"
                                  "frame.src = 'https://elsewhere.example/'; document.body.appendChild(frame);"));
  // The refusal and a block are one decision: once the frame is refused, the
  // window has had every word it would say of it.
  ASSERT_TRUE(wait_until([&] {
    return std::any_of(quiet_refusals.begin(), quiet_refusals.end(), [](const QList<QVariant>& refusal) {
      return refusal.at(0).toUrl().host() == QStringLiteral("elsewhere.example") && !refusal.at(1).toBool();
    });
  })) << "the frame from elsewhere was never refused";
  EXPECT_EQ(dialog.hint()->text(), PAGE_SHOWN);

  // The bare plan page is replaced with the plan page with its product.
  ASSERT_TRUE(shows_page_after(
      dialog, [&] { run_script(page, QStringLiteral("location.href = '/user/subscription'")); },
      is(purchase::SUBSCRIPTION_URL)));

  // A page on another host is blocked, and the window says so; the end of
  // the refused navigation changes nothing.
  LoadEnds elsewhere_ends(page);
  run_script(page, QStringLiteral("location.href = 'https://elsewhere.example/'"));
  ASSERT_TRUE(wait_until([&] { return dialog.hint()->text() == BLOCKED; })) << "the page elsewhere was never blocked";
  ASSERT_TRUE(wait_until([&] {
    return elsewhere_ends.ended([](const QUrl& url) { return url.host() == QStringLiteral("elsewhere.example"); });
  })) << "the refused navigation never ended";
  EXPECT_EQ(dialog.hint()->text(), BLOCKED);
  EXPECT_FALSE(dialog.load_timer()->isActive());
  EXPECT_TRUE(dialog.view()->isHidden());
  EXPECT_TRUE(dialog.retry_button()->isEnabled());
  EXPECT_TRUE(dialog.return_button()->isEnabled());
  dialog.retry_button()->click();
  EXPECT_EQ(retries.count(), 1);
}

TEST_F(SubscriptionDialogTest, EveryWayOfClosingDisposesOnceAndTheProfileGoesAfterThePage) {
  const std::vector<std::pair<const char*, std::function<void(SubscriptionDialog&)>>> ways = {
      {"close button", [](SubscriptionDialog& dialog) { dialog.close_button()->click(); }},
      {"escape", [](SubscriptionDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); }},
      {"done", [](SubscriptionDialog& dialog) { dialog.done(QDialog::Accepted); }},
      {"close", [](SubscriptionDialog& dialog) { dialog.close(); }},
      {"page", [](SubscriptionDialog& dialog) { Q_EMIT dialog.web_page()->windowCloseRequested(); }},
  };
  for (const auto& [name, close] : ways) {
    SCOPED_TRACE(name);
    auto* dialog = new SubscriptionDialog();
    QSignalSpy finished(dialog, &QDialog::finished);
    QSignalSpy retries(dialog, &SubscriptionDialog::retry_requested);
    dialog->show();
    ASSERT_TRUE(dialog->load_session_url(local_session_address("wt_closing_ticket_0001")));
    QPointer<QWebEngineProfile> profile = dialog->profile();
    QPointer<QWebEnginePage> page = dialog->web_page();
    const QString hint = dialog->hint()->text();

    close(*dialog);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(dialog->is_disposed());
    dialog->dispose();
    dialog->close();
    EXPECT_EQ(finished.count(), 1);

    // Disposed: every call is ignored.
    dialog->set_loading();
    dialog->set_error(QStringLiteral("不应显示"));
    EXPECT_EQ(dialog->hint()->text(), hint);
    EXPECT_FALSE(dialog->load_session_url(local_session_address("wt_closing_ticket_0002")));
    dialog->retry_button()->click();
    EXPECT_EQ(retries.count(), 0);

    ASSERT_TRUE(wait_until([&] { return !page && !profile; })) << "the page and its profile were never deleted";
    dialog->deleteLater();
  }
}

}  // namespace
}  // namespace kovra
