#include "app/platform/tool_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/fake_tool.h"
#include "tests/support/wait_limit.h"

namespace kovra::platform {
namespace {

using namespace std::chrono_literals;

class ToolRunnerTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return dir_.path().toStdString(); }
  QTemporaryDir dir_;
};

std::span<const std::uint8_t> as_input(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST_F(ToolRunnerTest, ArgumentsReachTheToolVerbatimWithoutAShell) {
  const auto tool = testing::write_shell_script(folder(), "echo-tool",
                                                "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n"
                                                "printf '|'; cat\n"
                                                "printf 'complaint' >&2\n"
                                                "exit 3\n");
  const ToolRun run =
      run_tool(tool, {"a b", "$(id)", "x;y", "'q'", "-w", ""}, as_input("from stdin"), testing::WAIT_LIMIT);
  EXPECT_EQ(run.exit_status, 3);
  EXPECT_EQ(run.standard_output.view(), "[a b][$(id)][x;y]['q'][-w][]|from stdin");
  EXPECT_EQ(run.standard_error, "complaint");
}

bool process_gone(pid_t pid) {
  // A killed process that nobody reaps yet stays a zombie; that is gone too.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string pid_text, name, state;
  stat >> pid_text >> name >> state;
  return state == "Z";
}

// Left alone, the tool would end by itself after 90 s, longer than any wait
// of a test, having run its child to the end: only the limit makes it fail
// with its child gone.
TEST_F(ToolRunnerTest, ToolPastTheLimitIsKilledWithWhatItStarted) {
  const auto pid_file = folder() / "child.pid";
  const auto tool = testing::write_shell_script(
      folder(), "hang", "sleep 90 &\necho $! > '" + pid_file.string() + "'\nwait\n");
  // A loaded machine may take longer than the limit to start the shell and
  // its child: then the limit is doubled until the child was started.
  const auto child_started = [&] {
    std::ifstream in(pid_file);
    const std::string line(std::istreambuf_iterator<char>(in), {});
    return !line.empty() && line.back() == '\n';
  };
  std::chrono::milliseconds limit = 300ms;
  while (true) {
    try {
      run_tool(tool, {}, {}, limit);
      FAIL() << "the tool ran to its end";
    } catch (const ToolRunError& error) {
      if (child_started() || limit >= testing::WAIT_LIMIT) {
        EXPECT_STREQ(error.what(), "tool did not finish in time");
        break;
      }
    }
    limit *= 2;
  }

  std::ifstream in(pid_file);
  pid_t child = 0;
  ASSERT_TRUE(in >> child) << "the tool never started its child";
  // The kill is sent before run_tool returns; the kernel finishes the
  // grandchild off soon after.
  EXPECT_TRUE(testing::eventually([&] { return process_gone(child); }, "the tool's child to be gone"));
}

TEST_F(ToolRunnerTest, ToolThatCannotRunOrCrashesFails) {
  const auto not_executable = folder() / "plain";
  std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
  const auto crashing = testing::write_shell_script(folder(), "crash", "kill -SEGV $$\n");
  for (const auto& program : {folder() / "missing", not_executable, crashing}) {
    EXPECT_THROW(run_tool(program, {}, {}, testing::WAIT_LIMIT), ToolRunError) << program;
  }
}

}  // namespace
}  // namespace kovra::platform
