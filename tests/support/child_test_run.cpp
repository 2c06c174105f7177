/*
 * Starts this test binary again as a child that runs one test, giving it an edited copy of the
 * environment, extra arguments and redirected output streams. Strings for the environment and the
 * arguments are built first, then pointer arrays into them, which must stay unchanged until
 * posix_spawn returns.
 */
#include "tests/support/child_test_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

// POSIX does not require a header to declare environ, so it is declared here.
extern char** environ;

namespace kovra::testing {
namespace {

// With no '=' in the entry, find gives npos and the whole entry is the name, which is how a bare
// "NAME" removes.
std::string variable_name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

pid_t spawn_child_test(const std::string& test_name, const std::vector<std::string>& variables,
                       const std::vector<std::string>& arguments, const std::filesystem::path& standard_error) {
  std::vector<std::string> environment;
  for (char** at = environ; *at; ++at) environment.emplace_back(*at);
  // The first entry of a name is the one a reader gets, so a change replaces.
  for (const std::string& change : variables) {
    const std::string name = variable_name(change);
    // Every entry with this name goes, so "HOME=/x" leaves exactly one HOME, appended at the end;
    // a bare "HOME" leaves none.
    std::erase_if(environment, [&](const std::string& entry) { return variable_name(entry) == name; });
    if (change.find('=') != std::string::npos) environment.push_back(change);
  }
  // These pointers point into environment's strings, so environment must not grow or shrink after
  // this.
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  // Resolving /proc/self/exe is Linux-only and names the running binary even when it was started
  // through a relative path.
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + test_name;
  // Without this flag a DISABLED_ test named in the filter would be skipped.
  std::string disabled = "--gtest_also_run_disabled_tests";
  std::vector<std::string> extra = arguments;
  std::vector<char*> argv{program.data(), filter.data(), disabled.data()};
  for (std::string& argument : extra) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (!standard_error.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, standard_error.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns zero on success and an error number otherwise, which is folded into -1.
  return spawned == 0 ? child : -1;
}

}  // namespace kovra::testing
