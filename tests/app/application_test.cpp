// Start-up of the application object and the failure box's text.

#include "app/ui/window/application.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QLocale>
#include <QTranslator>

#include "app/domain/error_policy.h"
#include "app/platform/machine_identity.h"
#include "app/theme/style_sheet.h"
#include "tests/app/window_fixture.h"
#include "tests/support/file_contents.h"

namespace kovra::testing {
namespace {

// Start-up options that build the window over `engine`, its state in `folder`.
StartupOptions window_startup(const TemporaryFolder& folder, std::shared_ptr<FakeTaskService> engine) {
  // These options build the real window over the given fake engine, with its stored state and
  // history placed under the temporary folder, so nothing outside the test's folder is touched.
  StartupOptions options;
  // The factory ignores the collaborators and hands back the same shared fake each time, so the
  // test and the window see one record of calls.
  options.task_service_factory = [engine](const TaskEngineCollaborators&) { return engine; };
  options.composition.state_folder = folder.path() / "app-data";
  options.composition.machine_identity =
      std::make_shared<platform::LinuxMachineIdentityProvider>([] { return std::string("machine"); });
  options.window.history_path = folder.path() / "state" / "local_history.json";
  options.window.history_fingerprint_service = std::make_shared<HistoryFingerprintService>(SecureBytes(32));
  // The call executor drops every job it is given, so no call the window hands to it ever runs in
  // these tests.
  options.window.call_executor = [](std::function<void()>) {};
  options.window.history_protector = std::make_shared<ScriptedSealer>();
  return options;
}

// What `write` sends to this process's standard error.
std::string standard_error_of(const std::function<void()>& write) {
  TemporaryFolder folder;
  const std::filesystem::path file = folder.path() / "standard-error.txt";
  // Flushing first sends text buffered earlier to the real standard error rather than into the
  // capture file.
  std::fflush(stderr);
  const int target = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // A duplicate of the original descriptor 2 is kept so it can be put back once `write` has run.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(target, STDERR_FILENO);
  write();
  // A second flush pushes what `write` left in the stdio buffer into the file before descriptor 2
  // is switched back.
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(target);
  // The file is read only after the original standard error is restored and both extra descriptors
  // are closed.
  return read_file(file);
}

TEST(ApplicationTest, TheChineseTranslationIsInstalledOnce) {
  // The test binary must already own a QApplication; the cast gives null for a plain
  // QCoreApplication, and the assertion stops the test there.
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  QTranslator* first = install_qt_chinese_translation(*app);
  // A second install returns the same translator pointer as the first, so no second translator is
  // added.
  EXPECT_EQ(install_qt_chinese_translation(*app), first);
  configure_chinese_locale();
  EXPECT_EQ(QLocale().language(), QLocale::Chinese);
  EXPECT_EQ(QLocale().territory(), QLocale::China);
}

// A MachineIdentityError maps to the user message of its error code, while any other exception
// gets a fixed configuration text with its own detail left out.
TEST(ApplicationTest, TheFailureBoxNamesTheClientErrorOrTheConfiguration) {
  EXPECT_EQ(startup_failure_text(std::make_exception_ptr(MachineIdentityError())),
            QString::fromStdString(user_message(ErrorCode::MACHINE_IDENTITY_UNAVAILABLE)));
  EXPECT_EQ(startup_failure_text(std::make_exception_ptr(std::runtime_error("detail"))), "客户端安全配置不可用");
}

TEST(ApplicationTest, AFailingCompositionLeavesTheApplicationObjectAndRaises) {
  TemporaryFolder folder;
  StartupOptions options;
  options.task_service_factory = [](const TaskEngineCollaborators&) -> std::shared_ptr<TaskService> {
    // The engine factory throws, so composition fails after the application object exists.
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
  // The application object survives the failure as the process's instance, with its name and
  // version already set, and no window is built.
  EXPECT_EQ(application.app, QCoreApplication::instance());
  EXPECT_EQ(QCoreApplication::applicationName(), "RudadAzIvuzireduv");
  EXPECT_EQ(QCoreApplication::applicationVersion(), "V2.3");
  EXPECT_FALSE(application.window);
}

TEST(ApplicationTest, TheWindowIsBuiltWithTheServices) {
  TemporaryFolder folder;
  auto engine = std::make_shared<FakeTaskService>();
  int argc = 1;
  char name[] = "kovra";
  char* argv[] = {name, nullptr};
  Application application;
  create_application(argc, argv, window_startup(folder, engine), application);
  ASSERT_TRUE(application.window);
  // create_application builds the window but leaves it hidden.
  EXPECT_FALSE(application.window->isVisible());
  EXPECT_EQ(application.app->styleSheet(), APP_STYLESHEET);
  application.window->close();
  // Closing the window makes exactly one call on the engine, shutdown; start-up itself called
  // nothing on it.
  EXPECT_EQ(engine->calls, (std::vector<std::string>{"shutdown"}));
}

// Qt writes whole addresses into its warnings; from the start-up on, a
// ticket in one never reaches the standard error (tests/app/ticket_log_test.cpp
// shows it for the address the desktop could not open).
TEST(ApplicationTest, TheStartUpKeepsTicketsOutOfEveryLineWritten) {
  TemporaryFolder folder;
  int argc = 1;
  char name[] = "kovra";
  char* argv[] = {name, nullptr};
  Application application;
  create_application(argc, argv, window_startup(folder, std::make_shared<FakeTaskService>()), application);
  const std::string ticket = "wt_0123456789TicketTextThatMustNotBeLogged";
  // The warning is raised after start-up, so it passes through whatever message handling the
  // start-up put in place.
  const std::string text = standard_error_of([&] {
    qWarning("Unable to detect a web browser to launch '%s'",
             ("https://www.kovra-cloud.cn/client-session.html#next=x&client_ticket=" + ticket).c_str());
  });
  application.window->close();
  EXPECT_EQ(text.find(ticket), std::string::npos) << text;
  // Only the part after the fragment marker is replaced; the text before it stays readable in the
  // line.
  EXPECT_NE(text.find("launch 'https://www.kovra-cloud.cn/client-session.html#<redacted>'"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace kovra::testing
