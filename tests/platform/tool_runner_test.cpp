#include "app/platform/tool_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/fake_tool.h"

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
      run_tool(tool, {"a b", "$(id)", "x;y", "'q'", "-w", ""}, as_input("from stdin"), 5s);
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

TEST_F(ToolRunnerTest, ToolPastTheLimitIsKilledWithWhatItStarted) {
  const auto pid_file = folder() / "child.pid";
  const auto tool = testing::write_shell_script(
      folder(), "hang", "sleep 30 &\necho $! > '" + pid_file.string() + "'\nwait\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(run_tool(tool, {}, {}, 300ms), ToolRunError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  std::ifstream in(pid_file);
  pid_t child = 0;
  ASSERT_TRUE(in >> child);
  // The kill is sent before run_tool returns; give the kernel a moment to
  // finish the grandchild off.
  for (int i = 0; i < 50 && !process_gone(child); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(process_gone(child));
}

TEST_F(ToolRunnerTest, ToolThatCannotRunOrCrashesFails) {
  const auto not_executable = folder() / "plain";
  std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
  const auto crashing = testing::write_shell_script(folder(), "crash", "kill -SEGV $$\n");
  for (const auto& program : {folder() / "missing", not_executable, crashing}) {
    EXPECT_THROW(run_tool(program, {}, {}, 5s), ToolRunError) << program;
  }
}

}  // namespace
}  // namespace kovra::platform
