// The main window's purchase button with the real purchase window, in a real
// browser under Xvfb: the signed-in demo account of the stand-in gets a
// one-time session address on the window's worker pool, the window opens the
// plan page with it, and closing the window refreshes the account. The
// session's cases are tested offscreen in tests/app with a plain window.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWebEnginePage>
#include <functional>
#include <memory>

#include "app/runtime/desktop_services.h"
#include "app/services/account/account_session.h"
#include "app/services/account/session_service.h"
#include "app/services/purchase/purchase_navigation.h"
#include "app/storage/history_fingerprint.h"
#include "app/ui/account/account_controller.h"
#include "app/ui/account/account_header.h"
#include "app/ui/purchase/purchase_page.h"
#include "app/ui/purchase/subscription_dialog.h"
#include "app/ui/window/main_window.h"
#include "tests/support/fake_task_service.h"
#include "tests/support/scripted_protector.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/webengine_environment.h"
#include "tests/webengine/standin_session.h"

namespace kovra {
namespace {

using testing::WebEngineEnvironment;

// Runs the event loop until `condition` holds; false after a minute.
bool wait_until(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 60000); }

std::shared_ptr<SessionService> demo_session() {
  auto session = testing::standin_session();
  session->login(testing::DEMO_EMAIL, testing::DEMO_PASSWORD);
  return session;
}

TEST(MainWindowPurchaseTest, ThePurchaseButtonOpensThePlanPageAndClosingRefreshesTheAccount) {
  testing::TemporaryFolder folder;
  MainWindowOptions options;
  options.history_path = folder.path() / "state" / "local_history.json";
  options.history_fingerprint_service = std::make_shared<HistoryFingerprintService>(SecureBytes(32));
  options.history_protector = std::make_shared<testing::ScriptedSealer>();
  MainWindow window(std::make_shared<DesktopServices>(std::make_shared<SessionAccount>(demo_session()),
                                                      std::make_shared<testing::FakeTaskService>(), nullptr),
                    std::move(options));
  window.show();
  AccountController& account = window.account_controller();
  ASSERT_TRUE(wait_until([&] { return !account.account().email().empty() && !account.busy(); }))
      << "the demo account never showed";

  window.header->subscription_button->click();
  QPointer<SubscriptionDialog> dialog = dynamic_cast<SubscriptionDialog*>(window.purchase_session().window());
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), window.header->subscription_button->text());
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_TRUE(dialog->isVisible());
  ASSERT_TRUE(wait_until([&] {
    return dialog->web_page()->url().toString().toStdString() == purchase::SUBSCRIPTION_URL &&
           window.account_navigation_label->text() == QStringLiteral("已在软件内打开购买与续费窗口");
  })) << "the plan page never showed; at "
      << dialog->web_page()->url().toString().toStdString();

  dialog->close_button()->click();
  ASSERT_TRUE(wait_until([&] {
    return dialog.isNull() && window.account_navigation_label->text() == QStringLiteral("权益已从服务器刷新");
  })) << "the closed window never refreshed the account";
  EXPECT_FALSE(window.purchase_session().is_open());
  EXPECT_EQ(account.account().email(), "demo@kovra.test");
  window.close();
}

}  // namespace
}  // namespace kovra
