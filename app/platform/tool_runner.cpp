#include "app/platform/tool_runner.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <algorithm>

#if defined(Q_OS_UNIX)
#include <signal.h>
#include <unistd.h>
#endif

namespace kovra::platform {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Never -1: that would mean "wait for ever" to QProcess.
  return static_cast<int>(std::clamp<long long>(left, 0, 24LL * 3600 * 1000));
}

void kill_tool(QProcess& process) {
#if defined(Q_OS_UNIX)
  // The child leads its own process group; kill whatever it started too, so
  // nothing keeps running (or keeps our pipes open) after the limit.
  const qint64 pid = process.processId();
  if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
#endif
  process.kill();
  process.waitForFinished(1000);
}

}  // namespace

ToolRun run_tool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 std::span<const std::uint8_t> standard_input, std::chrono::milliseconds time_limit) {
  const Clock::time_point deadline = Clock::now() + time_limit;

  QStringList argument_list;
  for (const std::string& argument : arguments) argument_list << QString::fromStdString(argument);

  QProcess process;
  process.setProgram(QString::fromStdU16String(program.u16string()));
  process.setArguments(argument_list);
  process.setProcessChannelMode(QProcess::SeparateChannels);
#if defined(Q_OS_UNIX)
  process.setChildProcessModifier([] { ::setsid(); });
#endif

  process.start(QIODevice::ReadWrite);
  if (!process.waitForStarted(remaining_ms(deadline))) {
    if (process.state() != QProcess::NotRunning) kill_tool(process);
    throw ToolRunError("tool could not be started");
  }
  if (!standard_input.empty()) {
    // Qt copies the input into its own write buffer, which it frees without
    // wiping; the input stays out of every argument list, which is what
    // keeps it from other users of the machine.
    process.write(reinterpret_cast<const char*>(standard_input.data()),
                  static_cast<qint64>(standard_input.size()));
  }
  process.closeWriteChannel();

  if (process.state() != QProcess::NotRunning && !process.waitForFinished(remaining_ms(deadline))) {
    kill_tool(process);
    QByteArray output = process.readAllStandardOutput();
    wipe(output.data(), static_cast<std::size_t>(output.size()));
    throw ToolRunError("tool did not finish in time");
  }

  QByteArray output = process.readAllStandardOutput();
  ToolRun run;
  run.standard_output = SecureBytes(reinterpret_cast<const std::uint8_t*>(output.constData()),
                                    static_cast<std::size_t>(output.size()));
  wipe(output.data(), static_cast<std::size_t>(output.size()));
  if (process.exitStatus() != QProcess::NormalExit) throw ToolRunError("tool crashed");
  run.exit_status = process.exitCode();
  run.standard_error = process.readAllStandardError().toStdString();
  return run;
}

}  // namespace kovra::platform
