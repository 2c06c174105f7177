#pragma once
// A child run of a test program that starts the web engine the way the
// program does (the test main prepared the process before the application
// object existed, see tests/support/mains/gui_test_main.cpp) and checks
// what the engine made of its switches: which DevTools ports it opened.
// The parent picks the switches, the child's environment and arguments, and
// the ports the child expects open or closed.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QStringList>
#include <QTcpSocket>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_test_run.h"

namespace kovra::testing {

inline constexpr const char* OPEN_PORTS_VARIABLE = "KOVRA_TEST_OPEN_PORTS";
inline constexpr const char* CLOSED_PORTS_VARIABLE = "KOVRA_TEST_CLOSED_PORTS";

inline bool port_open(std::uint16_t port) {
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), port);
  return socket.waitForConnected(2000);
}

inline std::vector<std::uint16_t> ports_of(const char* variable) {
  std::vector<std::uint16_t> ports;
  for (const QString& port : qEnvironmentVariable(variable).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    ports.push_back(port.toUShort());
  }
  return ports;
}

// The child's body: a page on a private profile loads a blank page, which
// starts the engine (a DevTools port it was told of is listening by then).
inline void probe_web_engine_switches() {
  QWebEngineProfile profile;
  QWebEnginePage page(&profile);
  QSignalSpy loads(&page, &QWebEnginePage::loadFinished);
  page.load(QUrl(QStringLiteral("about:blank")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !loads.isEmpty(); }, 60000));
  for (std::uint16_t port : ports_of(OPEN_PORTS_VARIABLE)) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return port_open(port); }, 60000)) << "waited a minute for port " << port;
  }
  for (std::uint16_t port : ports_of(CLOSED_PORTS_VARIABLE)) EXPECT_FALSE(port_open(port)) << "port " << port;
}

inline std::string port_list(const std::vector<std::uint16_t>& ports) {
  std::string list;
  for (std::uint16_t port : ports) list += (list.empty() ? "" : ",") + std::to_string(port);
  return list;
}

// Runs `child_test` (which calls probe_web_engine_switches) with the
// environment changes and arguments given, its standard error written to
// `standard_error` when one is named; its exit status, or -1.
inline int run_web_engine_probe(const std::string& child_test, std::vector<std::string> variables,
                                const std::vector<std::string>& arguments, const std::vector<std::uint16_t>& open,
                                const std::vector<std::uint16_t>& closed,
                                const std::filesystem::path& standard_error = {}) {
  variables.push_back(std::string(OPEN_PORTS_VARIABLE) + "=" + port_list(open));
  variables.push_back(std::string(CLOSED_PORTS_VARIABLE) + "=" + port_list(closed));
  const pid_t child = spawn_child_test(child_test, variables, arguments, standard_error);
  if (child == -1) return -1;
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kovra::testing
