// The process as the web engine finds it: the sandbox decision for the
// effective user, the cut of the engine's arguments, and a development
// build that keeps the engine's switches (a child run whose engine opens the
// DevTools ports it is told of). Run as root, the child's engine starts only
// because the test main prepared the process as the program does.

#include <QtGlobal>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/build_flavour.h"
#include "app/ui/window/web_engine_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/loopback_port.h"
#include "tests/support/temporary_folder.h"
#include "tests/ui/window/web_engine_probe.h"

namespace kovra {
namespace {

TEST(WebEngineProcess, OnlyRootTurnsTheSandboxOff) {
  struct Case {
    uid_t user;
    WebEngineSandbox expected;
  };
  for (const Case& c : {Case{0, WebEngineSandbox::off_for_root}, Case{1, WebEngineSandbox::kept},
                        Case{1000, WebEngineSandbox::kept}, Case{65534, WebEngineSandbox::kept}}) {
    EXPECT_EQ(web_engine_sandbox(c.user), c.expected) << c.user;
  }
}

// The arguments that remain after the cut.
std::vector<std::string> cut(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(arguments.size());
  drop_web_engine_arguments(argc, argv.data());
  EXPECT_EQ(argv[argc], nullptr);
  return std::vector<std::string>(argv.begin(), argv.begin() + argc);
}

TEST(WebEngineProcess, TheEnginesArgumentsAreCutFromTheirMarkOn) {
  using Arguments = std::vector<std::string>;
  EXPECT_EQ(cut({"kovra", "-style", "fusion", "--webEngineArgs", "--remote-debugging-port=9222", "--no-sandbox"}),
            (Arguments{"kovra", "-style", "fusion"}));
  EXPECT_EQ(cut({"kovra", "--webEngineArgs"}), Arguments{"kovra"});
  EXPECT_EQ(cut({"kovra", "--webEngineArgs", "x", "--webEngineArgs", "y"}), Arguments{"kovra"});
  // Only the exact mark hands arguments to the engine.
  EXPECT_EQ(cut({"kovra", "--webEngineArgs=1", "--remote-debugging-port=9222"}),
            (Arguments{"kovra", "--webEngineArgs=1", "--remote-debugging-port=9222"}));
  // The program's name is never taken for the mark.
  EXPECT_EQ(cut({"--webEngineArgs", "-platform", "offscreen"}),
            (Arguments{"--webEngineArgs", "-platform", "offscreen"}));
}

// Restores the environment variables a test changes.
class SavedEnvironment {
 public:
  explicit SavedEnvironment(std::vector<const char*> names) {
    for (const char* name : names) {
      saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
  }
  ~SavedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        qputenv(name, *value);
      } else {
        qunsetenv(name);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

#if !KOVRA_PACKAGED_BUILD
TEST(WebEngineProcess, DevelopmentBuildsKeepTheSwitchesAndRootTurnsTheSandboxOff) {
  SavedEnvironment saved({"QTWEBENGINE_CHROMIUM_FLAGS", "QTWEBENGINE_REMOTE_DEBUGGING", "QTWEBENGINE_DISABLE_SANDBOX"});
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--host-resolver-rules=\"MAP a.test 127.0.0.1:1\"");
  qputenv("QTWEBENGINE_REMOTE_DEBUGGING", "9222");
  qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  std::vector<std::string> arguments{"kovra", "--webEngineArgs", "--no-sandbox"};
  std::vector<char*> argv{arguments[0].data(), arguments[1].data(), arguments[2].data(), nullptr};
  int argc = 3;

  static int warnings = 0;
  warnings = 0;
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString&) {
        if (type == QtWarningMsg) ++warnings;
      });
  prepare_web_engine_process(argc, argv.data(), 1000);
  EXPECT_EQ(argc, 3);
  EXPECT_EQ(qgetenv("QTWEBENGINE_REMOTE_DEBUGGING"), "9222");
  EXPECT_TRUE(qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"));
  EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
  EXPECT_EQ(warnings, 0);

  prepare_web_engine_process(argc, argv.data(), 0);
  qInstallMessageHandler(previous);
  EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), "1");
  EXPECT_EQ(warnings, 1);
}

// Two loopback ports that differ.
std::pair<std::uint16_t, std::uint16_t> two_free_ports() {
  const std::uint16_t first = testing::free_loopback_port();
  std::uint16_t second = testing::free_loopback_port();
  while (second == first) second = testing::free_loopback_port();
  return {first, second};
}

TEST(WebEngineProcessChild, DISABLED_StartsTheEngine) { testing::probe_web_engine_switches(); }

TEST(WebEngineProcess, ADevelopmentEngineObeysItsDebuggingSwitches) {
  // The switches the packaged build refuses, as a development build takes
  // them, one form per run (the engine opens one port, and an argument
  // counts only while no flags variable is set): the variable, then the
  // program's arguments.
  const auto [by_variable, by_argument] = two_free_ports();
  const std::string child = "WebEngineProcessChild.DISABLED_StartsTheEngine";
  testing::TemporaryFolder folder;
  const std::filesystem::path errors = folder.path() / "stderr.txt";
  EXPECT_EQ(testing::run_web_engine_probe(child,
                                          {"QTWEBENGINE_CHROMIUM_FLAGS", "QTWEBENGINE_DISABLE_SANDBOX",
                                           "QTWEBENGINE_REMOTE_DEBUGGING=" + std::to_string(by_variable),
                                           "QT_LOGGING_RULES"},
                                          {}, {by_variable}, {}, errors),
            0);
  // The engine started without listing its set-up on the terminal.
  const std::string printed = testing::read_file(errors);
  EXPECT_EQ(printed.find("Init Parameters"), std::string::npos) << printed;
  EXPECT_EQ(testing::run_web_engine_probe(
                child, {"QTWEBENGINE_CHROMIUM_FLAGS", "QTWEBENGINE_DISABLE_SANDBOX", "QTWEBENGINE_REMOTE_DEBUGGING"},
                {"--webEngineArgs", "--remote-debugging-port=" + std::to_string(by_argument)}, {by_argument}, {}),
            0);
}
#endif

}  // namespace
}  // namespace kovra
