#include "tests/support/child_test_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

extern char** environ;

namespace kovra::testing {

pid_t spawn_child_test(const std::string& test_name, const std::vector<std::string>& variables) {
  // A given variable replaces the inherited one of the same name (the
  // first of two is the one a reader finds).
  const auto name_of = [](const std::string& variable) { return variable.substr(0, variable.find('=')); };
  std::vector<std::string> environment;
  for (char** at = environ; *at; ++at) {
    const std::string inherited(*at);
    const bool replaced = std::any_of(variables.begin(), variables.end(),
                                      [&](const std::string& given) { return name_of(given) == name_of(inherited); });
    if (!replaced) environment.push_back(inherited);
  }
  environment.insert(environment.end(), variables.begin(), variables.end());
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + test_name;
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {program.data(), filter.data(), disabled.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : -1;
}

}  // namespace kovra::testing
