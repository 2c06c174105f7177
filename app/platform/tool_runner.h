#pragma once
// Runs a system tool as a child process with a time limit. The key-store
// tools (the macOS security tool, libsecret's secret-tool) run through here,
// each call on the caller's thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/domain/bytes.h"

namespace kovra::platform {

// The tool could not be started, was stopped at the time limit, or crashed.
class ToolRunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ToolRun {
  int exit_status = 0;
  // May hold a secret (a tool that prints a password); wiped when dropped.
  SecureBytes standard_output;
  std::string standard_error;
};

// Starts `program` directly, without a shell and without a search path, with
// `arguments` as separate argument strings, writes `standard_input` to it and
// closes its input, and waits for it to end. The whole run, start included,
// may take at most `time_limit`; then the tool and everything it started is
// killed and ToolRunError is raised. A non-zero exit status is no failure
// here: the caller reads it.
//
// On Unix the child runs in a session of its own, without a controlling
// terminal, so a tool can never stop to prompt on the user's terminal, and
// the whole process group can be killed at the limit.
ToolRun run_tool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 std::span<const std::uint8_t> standard_input, std::chrono::milliseconds time_limit);

}  // namespace kovra::platform
