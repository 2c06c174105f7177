// Start-up of the application object and the failure box's text.

#include "app/ui/window/application.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

#include "app/domain/error_policy.h"
#include "app/platform/machine_identity.h"
#include "app/theme/style_sheet.h"
#include "tests/app/window_fixture.h"

namespace kovra::testing {
namespace {

TEST(ApplicationTest, TheChineseTranslationIsInstalledOnce) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  QTranslator* first = install_qt_chinese_translation(*app);
  EXPECT_EQ(install_qt_chinese_translation(*app), first);
  configure_chinese_locale();
  EXPECT_EQ(QLocale().language(), QLocale::Chinese);
  EXPECT_EQ(QLocale().territory(), QLocale::China);
}

TEST(ApplicationTest, TheFailureBoxNamesTheClientErrorOrTheConfiguration) {
  EXPECT_EQ(startup_failure_text(std::make_exception_ptr(MachineIdentityError())),
            QString::fromStdString(user_message(ErrorCode::MACHINE_IDENTITY_UNAVAILABLE)));
  EXPECT_EQ(startup_failure_text(std::make_exception_ptr(std::runtime_error("detail"))), "客户端安全配置不可用");
}

TEST(ApplicationTest, AFailingCompositionLeavesTheApplicationObjectAndRaises) {
  TemporaryFolder folder;
  StartupOptions options;
  options.task_service_factory = [](const TaskEngineCollaborators&) -> std::shared_ptr<TaskService> {
    throw std::runtime_error("engine could not be built");
  };
  options.composition.state_folder = folder.path();
  options.composition.machine_identity =
      std::make_shared<platform::LinuxMachineIdentityProvider>([] { return std::string("machine"); });
  int argc = 1;
  char name[] = "kovra";
  char* argv[] = {name, nullptr};
  Application application;
  EXPECT_THROW(create_application(argc, argv, std::move(options), application), std::runtime_error);
  EXPECT_EQ(application.app, QCoreApplication::instance());
  EXPECT_EQ(QCoreApplication::applicationName(), "RudadAzIvuzireduv");
  EXPECT_EQ(QCoreApplication::applicationVersion(), "V2.3");
  EXPECT_FALSE(application.window);
}

TEST(ApplicationTest, TheWindowIsBuiltWithTheServices) {
  TemporaryFolder folder;
  auto engine = std::make_shared<FakeTaskService>();
  StartupOptions options;
  options.task_service_factory = [engine](const TaskEngineCollaborators&) { return engine; };
  options.composition.state_folder = folder.path() / "app-data";
  options.composition.machine_identity =
      std::make_shared<platform::LinuxMachineIdentityProvider>([] { return std::string("machine"); });
  options.window.history_path = folder.path() / "state" / "local_history.json";
  options.window.history_fingerprint_service = std::make_shared<HistoryFingerprintService>(SecureBytes(32));
  options.window.call_executor = [](std::function<void()>) {};
  options.window.history_protector = std::make_shared<ScriptedSealer>();
  int argc = 1;
  char name[] = "kovra";
  char* argv[] = {name, nullptr};
  Application application;
  create_application(argc, argv, std::move(options), application);
  ASSERT_TRUE(application.window);
  EXPECT_FALSE(application.window->isVisible());
  EXPECT_EQ(application.app->styleSheet(), APP_STYLESHEET);
  application.window->close();
  EXPECT_EQ(engine->calls, (std::vector<std::string>{"shutdown"}));
}

}  // namespace
}  // namespace kovra::testing
