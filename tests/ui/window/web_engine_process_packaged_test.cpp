// A packaged build keeps the web engine's own switches away from it: the
// DevTools port asked for through QTWEBENGINE_REMOTE_DEBUGGING, through
// QTWEBENGINE_CHROMIUM_FLAGS and through the program's arguments after
// "--webEngineArgs" stays closed once the engine runs (a child run started
// as the program starts; the development build's test shows the same child
// opening them), and the variables that carry switches are cleared before
// the application object exists. Run as root, the child's engine starts only
// because the process turned the sandbox off itself.

#include <unistd.h>

#include <QtGlobal>
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "app/ui/window/web_engine_process.h"
#include "tests/support/loopback_port.h"
#include "tests/ui/window/web_engine_probe.h"

namespace kovra {
namespace {

constexpr const char* PROBE_MARK = "--kovra-probe-argument";

// What a packaged build must clear, spelt out here rather than taken from
// the program's own list: a name misspelt there is never cleared, and a
// loop over that list would never notice.
constexpr std::array<const char*, 6> CLEARED_VARIABLES{
    "QTWEBENGINE_CHROMIUM_FLAGS", "QTWEBENGINE_REMOTE_DEBUGGING", "QTWEBENGINE_DISABLE_SANDBOX",
    "SSLKEYLOGFILE",              "CHROME_SANDBOX_DEBUGGING",     "CHROME_DEVEL_SANDBOX",
};
// The argument from which every later one goes to the engine.
constexpr const char* CUT_SWITCH = "--webEngineArgs";

TEST(WebEngineProcessChild, DISABLED_StartsTheEngine) {
  // What the test main made of the process before the application object.
  for (const char* name : CLEARED_VARIABLES) {
    if (std::string(name) == "QTWEBENGINE_DISABLE_SANDBOX" && ::geteuid() == 0) continue;
    EXPECT_FALSE(qEnvironmentVariableIsSet(name)) << name;
  }
  const QStringList arguments = QCoreApplication::arguments();
  EXPECT_TRUE(arguments.contains(QLatin1String(PROBE_MARK)));
  EXPECT_FALSE(arguments.contains(QLatin1String(CUT_SWITCH)));
  testing::probe_web_engine_switches();
}

TEST(WebEngineProcess, NoDebuggingSwitchReachesThePackagedEngine) {
  // The engine heeds one form only (the flags variable, else the arguments,
  // else the debugging variable), so one run shows that none got through.
  std::vector<std::uint16_t> ports;
  while (ports.size() < 3) {
    const std::uint16_t port = testing::free_loopback_port();
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  }
  const int status = testing::run_web_engine_probe(
      "WebEngineProcessChild.DISABLED_StartsTheEngine",
      {"QTWEBENGINE_DISABLE_SANDBOX", "QTWEBENGINE_REMOTE_DEBUGGING=" + std::to_string(ports[0]),
       "QTWEBENGINE_CHROMIUM_FLAGS=--remote-debugging-port=" + std::to_string(ports[1]) +
           " --ignore-certificate-errors --host-resolver-rules=\"MAP * 127.0.0.1\"",
       "SSLKEYLOGFILE=/dev/null"},
      {PROBE_MARK, CUT_SWITCH, "--remote-debugging-port=" + std::to_string(ports[2])}, {}, ports);
  EXPECT_EQ(status, 0);
}

TEST(WebEngineProcess, PackagedBuildsClearTheSwitchVariablesAndCutTheArguments) {
  std::vector<std::string> arguments{"kovra", "-style", "fusion", CUT_SWITCH, "--remote-debugging-port=1"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(arguments.size());
  for (const char* name : CLEARED_VARIABLES) qputenv(name, "1");
  qputenv("QTWEBENGINE_DICTIONARIES_PATH", "/usr/share/hunspell-bdic");

  prepare_web_engine_process(argc, argv.data(), 1000);
  EXPECT_EQ(argc, 3);
  EXPECT_EQ(argv[3], nullptr);
  for (const char* name : CLEARED_VARIABLES) EXPECT_FALSE(qEnvironmentVariableIsSet(name)) << name;
  // Where the engine's files lie stays the installation's business.
  EXPECT_EQ(qgetenv("QTWEBENGINE_DICTIONARIES_PATH"), "/usr/share/hunspell-bdic");
  qunsetenv("QTWEBENGINE_DICTIONARIES_PATH");
}

}  // namespace
}  // namespace kovra
